// The log on Windows: the local (not roaming) application data folder, beside the web view's
// profile, where the user and whoever helps them find it under %LOCALAPPDATA%.
#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "base/log.hpp"
#include "base/windows_error_win32.hpp"
#include "base/utf16_win32.hpp"

namespace zentik::log {

namespace {

struct CoTaskMemDeleter {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

}  // namespace

Result<std::filesystem::path> default_file(std::string_view identifier) {
  wchar_t* raw = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
  // The buffer is the caller's to free even when the call fails.
  const std::unique_ptr<wchar_t, CoTaskMemDeleter> folder(raw);
  if (FAILED(result)) {
    return fail("the local application data folder is unknown: " +
                windows_error_text(static_cast<std::uint32_t>(result)));
  }
  if (folder == nullptr || *folder == L'\0')
    return fail("the local application data folder is unknown");
  // A narrow path would be read in the system code page; the identifier is UTF-8.
  return std::filesystem::path(folder.get()) / utf16::from_utf8(identifier) / L"logs" /
         L"zentik.log";
}

}  // namespace zentik::log
