/*
 * Looks for the web extension's file in the installed, unpacked and build-tree folders in turn and
 * returns the first folder that holds it, or an error naming the build folder.
 */
#include "shell/gtk/extension_dir.hpp"

#include <system_error>
#include <vector>

namespace zentik::shell::gtk {

Result<std::filesystem::path> find_extension_dir() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  std::vector<std::filesystem::path> candidates;
  if (!error) {
    const auto bin = executable.parent_path();
    candidates.push_back(bin / ZENTIK_WEBEXT_INSTALL_RELATIVE_DIR);  // installed: <prefix>/bin
    candidates.push_back(bin / "web-extensions");                    // unpacked beside it
  }
  candidates.push_back(ZENTIK_WEBEXT_BUILD_DIR);  // in the build tree
  for (const auto& dir : candidates) {
    // The overload with an error code makes an unreadable folder count as a miss instead of
    // throwing.
    if (std::filesystem::is_regular_file(dir / ZENTIK_WEBEXT_FILE, error)) return dir;
  }
  return fail(std::string("the page-channel web extension ") + ZENTIK_WEBEXT_FILE +
              " was not found beside the program nor in " + ZENTIK_WEBEXT_BUILD_DIR);
}

}  // namespace zentik::shell::gtk
