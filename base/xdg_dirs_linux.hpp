// The user's base folders as the XDG base directory rules name them: a variable's value when it
// is an absolute path (a relative one is invalid and ignored), else a folder under the home
// folder ($HOME, else the user database's entry).
#pragma once

#include <filesystem>
#include <optional>

namespace zentik::xdg {

// `variable` ("XDG_STATE_HOME") when set to an absolute path, else `home_relative` under the
// home folder (".local/state"); none when the user has no home folder either.
[[nodiscard]] std::optional<std::filesystem::path> base_dir(
    const char* variable, const std::filesystem::path& home_relative);

}  // namespace zentik::xdg
