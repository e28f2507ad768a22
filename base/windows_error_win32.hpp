// Windows error codes in the program's errors: the system's own words for the code, and the code
// as an HRESULT, which is how Windows tools and documentation name it. The one place the Windows
// build turns a code into text.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zentik {

// The description of `code` (a GetLastError value, a registry status or an HRESULT) as UTF-8,
// without the line break and spaces it ends with; "system error <code>" where the system has
// no words for it.
[[nodiscard]] std::string windows_error_text(std::uint32_t code);

// "<context>: <description> (0x80070005)"; without a context, the description and the code.
[[nodiscard]] Error hresult_error(HRESULT code, std::string_view context = {});
// A Win32 error code (a registry status, GetLastError) as its HRESULT.
[[nodiscard]] Error windows_error(DWORD code, std::string_view context = {});

}  // namespace zentik
