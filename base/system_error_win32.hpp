// The system's own words for a Windows error code, for the program's error messages.
#pragma once

#include <cstdint>
#include <string>

namespace zentik {

// The description of `code` (a GetLastError value, a registry status or an HRESULT) as UTF-8,
// without the line break and spaces it ends with; "system error <code>" where the system has
// no words for it.
[[nodiscard]] std::string windows_error_text(std::uint32_t code);

}  // namespace zentik
