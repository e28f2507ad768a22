// A Windows known folder (the user's local or roaming application data, ...) as a path.
#pragma once

#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace zentik {

// The folder `id`; `name` says which in the error ("the local application data folder is
// unknown: ..."), the system's words following.
[[nodiscard]] Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id,
                                                         std::string_view name);

}  // namespace zentik
