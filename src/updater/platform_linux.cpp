/*
 * Names the Linux build and finds the AppImage it runs from, if there is one. running_appimage
 * takes the path from the environment and has it checked against the real executable behind
 * /proc/self/exe; current_platform derives the installer kind from that answer and otherwise
 * leaves it unset.
 */
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "src/updater/platform.hpp"

namespace zentik::updater {

namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as not set.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

PlatformIdentity current_platform() {
  PlatformIdentity platform{.target = "linux", .arch = "x86_64", .installer_kind = std::nullopt};
  if (running_appimage()) platform.installer_kind = "appimage";
  return platform;
}

std::optional<std::filesystem::path> running_appimage() {
  const auto appimage = env_path("APPIMAGE");
  if (!appimage) return std::nullopt;
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  if (!detail::names_running_appimage(*appimage, env_path("APPDIR"), exe)) return std::nullopt;
  return appimage;
}

}  // namespace zentik::updater
