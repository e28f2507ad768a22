#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "base/utf16_win32.hpp"
#include "src/update/cache_dir.hpp"

namespace zentik::update {
namespace {

struct CoTaskMemDeleter {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

}  // namespace

std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier) {
  wchar_t* raw = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
  // The buffer is the caller's to free even when the call fails.
  const std::unique_ptr<wchar_t, CoTaskMemDeleter> folder(raw);
  if (FAILED(result) || folder == nullptr || *folder == L'\0') return std::nullopt;
  // A narrow path would be read in the system code page; the identifier is UTF-8.
  return std::filesystem::path(folder.get()) / utf16::from_utf8(identifier);
}

}  // namespace zentik::update
