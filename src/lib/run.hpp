// The program's spine: `run` assembles the window shell with its six extensions in their fixed
// order, builds the application context, builds the application and runs its event loop until
// the program ends. The setup hook (setup.hpp) then carries the start-up order.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentik::app {

inline constexpr std::string_view kAutostartArgument = "--autostart";
inline constexpr std::string_view kCannotBuildApp = "error while building the Zentik desktop app: ";

// Whether the session started the program: some element of the command line is exactly
// "--autostart" (case and all; "--autostart=1" or "-autostart" are other arguments).
[[nodiscard]] bool started_by_autostart(std::span<const std::string> command_line);

// The process's command line, the program first, as the system passed it.
[[nodiscard]] std::vector<std::string> process_command_line();

// The whole program. Ends the process with the event loop's status, or with a one-line message
// when start-up fails; a second copy ends with status 0 once its launch reached the first.
[[noreturn]] void run();

}  // namespace zentik::app
