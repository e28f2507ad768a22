// What the window-state unit needs from the operating system; one implementation per platform
// (window_state_<platform>.cpp).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace zentik::desktop::detail {

// The per-user folder for the application's settings, joined with `identifier`: on Linux
// $XDG_CONFIG_HOME (or ~/.config), on Windows the roaming application data. Not created here.
[[nodiscard]] Result<std::filesystem::path> app_config_dir(std::string_view identifier);

// Replaces the file's contents so that a crash at any moment leaves either the old contents or
// the new, never a mix or a truncated file: the text goes to a new file beside it, which is
// flushed to disk and then renamed over the old one. Creates missing parent folders.
[[nodiscard]] Result<void> replace_file(const std::filesystem::path& file,
                                        std::string_view contents);

// Whether a window may choose its own position. Wayland compositors place windows themselves
// and report no position back.
[[nodiscard]] bool windows_can_place_themselves();

}  // namespace zentik::desktop::detail
