/*
 * Asks the Windows shell for a known folder, owns the buffer it hands back, and turns the outcome
 * into a path or an error that carries the caller's name for the folder.
 */
#include "base/known_folder_win32.hpp"

#include <memory>
#include <string>

#include "base/windows_error_win32.hpp"

namespace zentik {

namespace {

struct CoTaskMemDeleter {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

}  // namespace

Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, std::string_view name) {
  wchar_t* raw = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
  // The buffer is the caller's to free even when the call fails.
  const std::unique_ptr<wchar_t, CoTaskMemDeleter> folder(raw);
  const std::string unknown = "the " + std::string(name) + " folder is unknown";
  if (FAILED(result)) {
    return fail(unknown + ": " + windows_error_text(static_cast<std::uint32_t>(result)));
  }
  // Only a successful call gets here, so there is no system text to add.
  if (folder == nullptr || *folder == L'\0') return fail(unknown);
  return std::filesystem::path(folder.get());
}

}  // namespace zentik
