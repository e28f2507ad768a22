// What the opener asks of the operating system; one implementation per platform
// (opener_<platform>.cpp).
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace zentik::desktop::detail {

// The default handler for a URL, or for a path (a folder opens in the file manager).
[[nodiscard]] Result<void> launch_default(std::string_view target);
// `program` (a name found on the search path, or a path) with `target` as its one argument;
// "unknown program <name>" when there is no such program.
[[nodiscard]] Result<void> launch_program(std::string_view program, std::string_view target);
// A file-manager window of `folder` with `items` selected; fails where no file manager offers it.
[[nodiscard]] Result<void> show_items(const std::filesystem::path& folder,
                                      std::span<const std::filesystem::path> items);

}  // namespace zentik::desktop::detail
