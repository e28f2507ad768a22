// Win32 failures as the program's errors: the system's own description of the code, then the
// code as an HRESULT, which is how Windows tools and documentation name it.
#pragma once

#include <windows.h>

#include <string_view>

#include "base/error.hpp"

namespace zentik::desktop::win32 {

// "<context>: <description> (0x80070005)"; without a context, the description alone.
[[nodiscard]] Error hresult_error(HRESULT code, std::string_view context = {});
// A Win32 error code (a registry status, GetLastError) as its HRESULT.
[[nodiscard]] Error windows_error(DWORD code, std::string_view context = {});

}  // namespace zentik::desktop::win32
