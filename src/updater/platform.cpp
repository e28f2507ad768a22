/*
 * Builds the manifest keys for a platform and decides whether an AppImage path belongs to the
 * running program. The file checks use error codes, so a path that cannot be looked up does not
 * throw.
 */
#include "src/updater/platform.hpp"

#include <algorithm>
#include <system_error>

namespace zentik::updater {

std::vector<std::string> platform_keys(const PlatformIdentity& platform) {
  std::string base = platform.target + "-" + platform.arch;
  if (!platform.installer_kind) return {std::move(base)};
  std::string specific = base + "-" + *platform.installer_kind;
  return {std::move(specific), std::move(base)};
}

namespace detail {

bool names_running_appimage(const std::filesystem::path& appimage,
                            const std::optional<std::filesystem::path>& appdir,
                            const std::filesystem::path& exe) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (appimage.empty() || !appimage.is_absolute() || !fs::is_regular_file(appimage, error)) {
    return false;
  }
  // A failed comparison gives false too and goes on to the mount test.
  if (fs::equivalent(appimage, exe, error)) return true;
  if (!appdir || appdir->empty()) return false;
  const fs::path mount = fs::weakly_canonical(*appdir, error);
  // The root directory would contain every program, so an APPDIR of "/" proves nothing.
  if (error || mount.empty() || mount == mount.root_path()) return false;
  const fs::path program = fs::weakly_canonical(exe, error);
  if (error) return false;
  // Inside the mount: every component of the mount's path starts the program's path.
  auto [mount_end, program_at] =
      std::mismatch(mount.begin(), mount.end(), program.begin(), program.end());
  // With mount /tmp/m and program /tmp/m/usr/x the mount's components run out first, which means
  // inside; /tmp/mb/x already differs at "m". The second test excludes the mount directory itself.
  return mount_end == mount.end() && program_at != program.end();
}

}  // namespace detail
}  // namespace zentik::updater
