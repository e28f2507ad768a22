/*
 * Turns the SDK's error codes and strings into the program's own `Error` and UTF-8 text.
 */
#include "shell/win32/webview2_support.hpp"

#include <objbase.h>

#include "base/utf16_win32.hpp"
#include "base/windows_error_win32.hpp"

namespace zentik::shell::win32 {

Error hresult_error(std::string_view what, HRESULT result) {
  return zentik::hresult_error(result, what);
}

std::string take_sdk_string(LPWSTR text) {
  if (text == nullptr) return {};
  // Must come before the free, after which `text` points to released memory.
  std::string utf8 = utf16::to_utf8(text);
  ::CoTaskMemFree(text);
  return utf8;
}

}  // namespace zentik::shell::win32
