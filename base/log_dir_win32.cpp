// The log on Windows: the local (not roaming) application data folder, beside the web view's
// profile, where the user and whoever helps them find it under %LOCALAPPDATA%.
#include <windows.h>
// after windows.h
#include <knownfolders.h>

#include "base/known_folder_win32.hpp"
#include "base/log.hpp"
#include "base/utf16_win32.hpp"

namespace zentik::log {

Result<std::filesystem::path> default_file(std::string_view identifier) {
  auto folder = known_folder(FOLDERID_LocalAppData, "local application data");
  if (!folder) return std::unexpected(folder.error());
  // A narrow path would be read in the system code page; the identifier is UTF-8.
  return *folder / utf16::from_utf8(identifier) / L"logs" / L"zentik.log";
}

}  // namespace zentik::log
