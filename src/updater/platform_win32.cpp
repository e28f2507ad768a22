#include "src/updater/platform.hpp"

namespace zentik::updater {

// The Windows build is made to be installed by an NSIS-style setup program.
PlatformIdentity current_platform() {
  return PlatformIdentity{.target = "windows", .arch = "x86_64", .installer_kind = "nsis"};
}

std::optional<std::filesystem::path> running_appimage() {
  return std::nullopt;
}

}  // namespace zentik::updater
