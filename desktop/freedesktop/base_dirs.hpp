// Where freedesktop.org's base-directory rules put the user's and the machine's files, and the
// path by which desktop entries name the running program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace zentik::desktop::freedesktop {

// $XDG_DATA_HOME, else ~/.local/share. Relative settings are ignored, as the rules require.
[[nodiscard]] Result<std::filesystem::path> data_home();
// $XDG_CONFIG_HOME, else ~/.config.
[[nodiscard]] Result<std::filesystem::path> config_home();
// $XDG_CONFIG_DIRS in order of preference, else /etc/xdg.
[[nodiscard]] std::vector<std::filesystem::path> config_dirs();

// The program file a launcher should start: the AppImage when the program runs from one (its
// own file lives in a mount that goes away), otherwise the running executable.
[[nodiscard]] Result<std::string> running_program_path();

namespace detail {
// `executable` runs from an AppImage when the AppImage runtime named the image ($APPIMAGE, an
// absolute path) and the folder it mounted ($APPDIR) holds the executable. Variables inherited
// by a program started from inside an AppImage do not count.
[[nodiscard]] std::string choose_program_path(const std::string& executable,
                                              const std::optional<std::string>& appimage,
                                              const std::optional<std::string>& appdir);
}  // namespace detail

}  // namespace zentik::desktop::freedesktop
