// The update subsystem's only outward voice: one line on the standard error stream per failure,
// a fixed prefix followed by the error's message.
#pragma once

#include <functional>
#include <string_view>

namespace zentik::update {

inline constexpr std::string_view kCheckFailed = "update check failed: ";
inline constexpr std::string_view kCouldNotKeep = "could not keep the update for the next start: ";
inline constexpr std::string_view kCouldNotInstall = "could not install the update: ";
inline constexpr std::string_view kCouldNotReadKept = "could not read the kept update: ";
inline constexpr std::string_view kCouldNotInstallKept = "could not install the kept update: ";

// Takes one line without its line feed.
using Report = std::function<void(std::string_view line)>;

// Writes the line and a line feed with one write, so that lines from two threads never mix.
void report_to_stderr(std::string_view line);

}  // namespace zentik::update
