#include <windows.h>
// after windows.h
#include <knownfolders.h>

#include "base/known_folder_win32.hpp"
#include "base/utf16_win32.hpp"
#include "src/update/cache_dir.hpp"

namespace zentik::update {

std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier) {
  auto folder = known_folder(FOLDERID_LocalAppData, "local application data");
  if (!folder) return std::nullopt;
  // A narrow path would be read in the system code page; the identifier is UTF-8.
  return *folder / utf16::from_utf8(identifier);
}

}  // namespace zentik::update
