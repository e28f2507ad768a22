// What an update package is, told from its first bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace zentik::updater {

enum class PackageKind {
  archive,            // ZIP: the installer is inside
  setup_program,      // "MZ": a Windows executable
  windows_installer,  // the compound-file signature of an .msi
  appimage,           // ELF with the AppImage type-2 mark "AI" 02 at offset 8
};

// In this order: archive, setup program, Windows Installer package, AppImage. Anything else, and
// anything shorter than 2 bytes, is "invalid updater binary format".
[[nodiscard]] Result<PackageKind> package_kind(std::span<const std::uint8_t> package);

[[nodiscard]] std::string_view to_string(PackageKind kind);

}  // namespace zentik::updater
