/*
 * Tells a package's kind by comparing its leading bytes with fixed signatures; file names play no
 * part. The tests run in turn and the first match decides. Each checks the length before it reads
 * a byte, so short input falls through to the error.
 */
#include "src/updater/package_kind.hpp"

#include <algorithm>
#include <array>

namespace zentik::updater {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool starts_with(Bytes bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool is_archive(Bytes b) {
  if (b.size() >= 4 && b[0] == 'P' && b[1] == 'K' &&
      ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8))) {
    return true;
  }
  // A spanned archive's marker "PK00" ahead of the first local header.
  return starts_with(b, {'P', 'K', '0', '0', 'P', 'K', 3, 4});
}

bool is_appimage(Bytes b) {
  // starts_with vouches for four bytes only, so the size test must stand before b[8] to b[10] are
  // read. An ELF program without the mark is no AppImage.
  return starts_with(b, {0x7F, 'E', 'L', 'F'}) && b.size() >= 11 && b[8] == 'A' && b[9] == 'I' &&
         b[10] == 0x02;
}

}  // namespace

Result<PackageKind> package_kind(std::span<const std::uint8_t> package) {
  if (package.size() >= 2) {
    if (is_archive(package)) return PackageKind::archive;
    if (starts_with(package, {'M', 'Z'})) return PackageKind::setup_program;
    if (starts_with(package, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
      return PackageKind::windows_installer;
    }
    if (is_appimage(package)) return PackageKind::appimage;
  }
  return fail("invalid updater binary format");
}

std::string_view to_string(PackageKind kind) {
  switch (kind) {
    case PackageKind::archive:
      return "archive";
    case PackageKind::setup_program:
      return "setup program";
    case PackageKind::windows_installer:
      return "Windows Installer package";
    case PackageKind::appimage:
      break;
  }
  // Returned after the switch so that every path yields a value without a default case.
  return "AppImage";
}

}  // namespace zentik::updater
