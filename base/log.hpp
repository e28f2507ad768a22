// The program's error lines: each goes to standard error exactly as written and, once the log file
// is open, into that file too, with a time stamp and without what must not leave the machine in a
// log a user sends (keys, tokens, links' fragments). Safe to call from any thread and from code
// that must not throw.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zentik::log {

// Where the log file rotates: the file is moved aside (to "<name>.1", replacing the older one)
// before a line would take it past this size, so the two files together stay under twice this.
inline constexpr std::uintmax_t kRotateAtBytes = 1024 * 1024;

// `line` and a line feed on standard error, then into the log file if one is open.
void write_line(std::string_view line) noexcept;

// From now on lines also go to `file` (its folder is made); the previous file, if any, is closed.
[[nodiscard]] Result<void> open_file(std::filesystem::path file);
// The log file of this user: the platform's own folder for it (log_dir_<platform>.cpp).
[[nodiscard]] Result<std::filesystem::path> default_file(std::string_view identifier);
// Opens the default file; a failure is only said on standard error, since the program runs on
// without its log.
void open_default_file(std::string_view identifier) noexcept;

// A text this run must never write into the file, such as the invoke key: it appears as
// "[secret]".
void keep_out(std::string secret);

// What the file gets for `line`: each secret replaced, the fragment of every URL and the value of
// every query pair or header that carries a credential removed, line breaks made spaces.
[[nodiscard]] std::string redact(std::string_view line, std::span<const std::string> secrets);

// "2027-01-02T18:58:51.123Z ": the moment in UTC, to the millisecond, and a space.
[[nodiscard]] std::string stamp(std::chrono::system_clock::time_point at);

// Appends `text` to `file`, first moving `file` to "<file>.1" when the text would take it past
// `rotate_at` bytes.
[[nodiscard]] Result<void> append_rotating(const std::filesystem::path& file, std::string_view text,
                                           std::uintmax_t rotate_at = kRotateAtBytes);

}  // namespace zentik::log
