#include "desktop/win32/error.hpp"

#include <cstdio>
#include <string>

#include "base/utf16_win32.hpp"

namespace zentik::desktop::win32 {

namespace {

std::string describe(HRESULT code) {
  wchar_t* text = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  const DWORD length = ::FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0,
                                        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string description;
  if (length > 0 && text != nullptr) description = utf16::to_utf8({text, length});
  if (text != nullptr) ::LocalFree(text);
  while (!description.empty() &&
         (description.back() == '\n' || description.back() == '\r' || description.back() == ' ')) {
    description.pop_back();
  }
  if (description.empty()) description = "Windows error";
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return description + " (" + hex + ")";
}

}  // namespace

Error hresult_error(HRESULT code, std::string_view context) {
  if (context.empty()) return Error{describe(code)};
  return Error{std::string(context) + ": " + describe(code)};
}

Error windows_error(DWORD code, std::string_view context) {
  return hresult_error(HRESULT_FROM_WIN32(code), context);
}

}  // namespace zentik::desktop::win32
