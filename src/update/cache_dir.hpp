// The application cache directory, whose "update" folder holds the kept update.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zentik::update {

// The user's cache folder joined with the application identifier: on Linux `$XDG_CACHE_HOME`
// (when absolute), else `~/.cache`; on Windows the local application-data folder. None when the
// user's folder cannot be determined.
[[nodiscard]] std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier);

}  // namespace zentik::update
