/*
 * Builds error values whose text ends in the hexadecimal HRESULT; a plain Win32 code is converted
 * to an HRESULT first, so both kinds share one format.
 */
#include "desktop/win32/error.hpp"

#include <cstdio>
#include <string>

#include "base/system_error_win32.hpp"

namespace zentik::desktop::win32 {

namespace {

std::string describe(HRESULT code) {
  std::string description = windows_error_text(static_cast<std::uint32_t>(code));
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
  // The macro turns 5 into 0x80070005 and leaves 0 as 0.
  return hresult_error(HRESULT_FROM_WIN32(code), context);
}

}  // namespace zentik::desktop::win32
