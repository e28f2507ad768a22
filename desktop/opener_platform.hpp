// What the opener asks of the operating system; one implementation per platform
// (opener_<platform>.cpp).
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace zentik::desktop::detail {

// The default handler for a URL, or for a path; an existing folder is shown in the file manager
// the platform's way, and opened with its default handler where that fails.
[[nodiscard]] Result<void> open_default(std::string_view target);
// `program` (a name found on the search path, or a path) with `target` as its one argument;
// "unknown program <name>" when there is no such program.
[[nodiscard]] Result<void> launch_program(std::string_view program, std::string_view target);
// A file-manager window of `folder` with `items` (absolute paths inside it) selected, or what the
// platform falls back to; the failure of either is returned.
[[nodiscard]] Result<void> reveal_in_folder(const std::filesystem::path& folder,
                                            std::span<const std::filesystem::path> items);

}  // namespace zentik::desktop::detail
