// The log on freedesktop.org systems: state kept between runs that is not worth a backup, which
// is what the XDG state folder holds ($XDG_STATE_HOME, else ~/.local/state).
#include "base/log.hpp"

#include "base/xdg_dirs_linux.hpp"

namespace zentik::log {

Result<std::filesystem::path> default_file(std::string_view identifier) {
  if (auto state = xdg::base_dir("XDG_STATE_HOME", std::filesystem::path(".local") / "state")) {
    return *state / identifier / "zentik.log";
  }
  return fail("the user has no home folder");
}

}  // namespace zentik::log
