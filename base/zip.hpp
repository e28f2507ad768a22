// Extraction of ZIP archives (an update package may be one) that cannot write outside the
// directory it is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace zentik::zip {

// Extracts every entry into `destination`, which is created if missing and must otherwise be an
// empty directory. Every entry name is checked before anything is written: a name that is not
// UTF-8, an absolute name, a drive letter or any colon, a `..` component, a component ending in a
// dot or a space, an empty name or a symbolic-link entry fails the whole extraction. Both `/` and
// `\` separate components. Directories are created as needed. Returns the extracted files (not
// directories), in archive order. A failure while writing (a damaged entry, a full disk) can
// leave the files written up to that point.
[[nodiscard]] Result<std::vector<std::filesystem::path>> extract(
    std::span<const std::uint8_t> archive, const std::filesystem::path& destination);

// The same for an archive file.
[[nodiscard]] Result<std::vector<std::filesystem::path>> extract_file(
    const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace zentik::zip
