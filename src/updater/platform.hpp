// How this build names itself to the update server: operating system, processor and the kind of
// package it was installed from. The values are the build's own; one implementation per platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zentik::updater {

struct PlatformIdentity {
  std::string target;  // "windows", "linux"
  std::string arch;    // "x86_64"
  // "appimage", "deb", "rpm", "msi", "nsis"; none when the build cannot tell.
  std::optional<std::string> installer_kind;

  friend bool operator==(const PlatformIdentity&, const PlatformIdentity&) = default;
};

// What stands in for an unknown installer kind in endpoint placeholders.
inline constexpr std::string_view kUnknownInstallerKind = "unknown";

// This build. On Linux the installer kind is "appimage" only while running from an AppImage.
[[nodiscard]] PlatformIdentity current_platform();

// The manifest keys that apply, most specific first: "windows-x86_64-nsis", "windows-x86_64".
[[nodiscard]] std::vector<std::string> platform_keys(const PlatformIdentity& platform);

// The AppImage file this process runs from: `APPIMAGE`, but only when it names the running
// program. None on platforms without AppImages.
[[nodiscard]] std::optional<std::filesystem::path> running_appimage();

namespace detail {

// Whether `appimage` (the value of APPIMAGE) is the file the process `exe` runs from. The AppImage
// runtime sets APPIMAGE and APPDIR for the program it mounts, and every child inherits both, so
// the variable alone does not prove that it names *this* program: either the executable is the
// file itself (an extracted or directly started image), or it lies inside APPDIR, the mount the
// runtime made for it.
[[nodiscard]] bool names_running_appimage(const std::filesystem::path& appimage,
                                          const std::optional<std::filesystem::path>& appdir,
                                          const std::filesystem::path& exe);

}  // namespace detail

}  // namespace zentik::updater
