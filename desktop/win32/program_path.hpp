// The running program file's path, as the registry entries that start it name it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zentik::desktop::win32 {

// The full path of the running program file (GetModuleFileNameW), exactly as the system gives it.
[[nodiscard]] Result<std::wstring> running_program_path();

// `path` without a leading "\\?\" where what follows is an ordinary drive-letter path
// ("\\?\C:\x" is "C:\x") or UNC path ("\\?\UNC\server\share" is "\\server\share"). Other
// verbatim paths (volume GUIDs, device paths) have no ordinary form and are kept whole.
[[nodiscard]] std::wstring without_verbatim_prefix(std::wstring_view path);

}  // namespace zentik::desktop::win32
