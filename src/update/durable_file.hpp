// Writing files so that what a crash leaves behind is either the old state or the new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace zentik::update::detail {

// Creates or truncates the file, writes the bytes and waits until they are on the disk.
[[nodiscard]] Result<void> write_file_synced(const std::filesystem::path& path,
                                             std::span<const std::uint8_t> bytes);

// Renames, replacing `to`, and waits until the directory entry is on the disk.
[[nodiscard]] Result<void> rename_synced(const std::filesystem::path& from,
                                         const std::filesystem::path& to);

// Creates the directory and its parents, and makes the new entries durable.
[[nodiscard]] Result<void> create_directories_synced(const std::filesystem::path& dir);

// The whole file; an error when it is missing or cannot be read.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

}  // namespace zentik::update::detail
