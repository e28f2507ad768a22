// Small pieces every part of the web view binding needs: the SDK's errors as ours, and the
// strings it hands out.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zentik::shell::win32 {

// "<what>: <the system's words for the HRESULT> (0x80070005)", as zentik::hresult_error makes
// it, in the order the binding's calls read best.
[[nodiscard]] Error hresult_error(std::string_view what, HRESULT result);

// A string the SDK allocated for the caller (CoTaskMemAlloc), as UTF-8; freed here.
[[nodiscard]] std::string take_sdk_string(LPWSTR text);

}  // namespace zentik::shell::win32
