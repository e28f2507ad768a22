// Windows hands a program its arguments as one UTF-16 command line; the program works with a
// list of UTF-8 arguments, the program first.
#pragma once

#include <string>
#include <vector>

namespace zentik::app {

// Splits `command_line` by the system's rules (CommandLineToArgvW) and converts each argument to
// UTF-8. An unpaired surrogate, which the system lets through, becomes U+FFFD, so such an
// argument can never equal one of the program's own. An empty command line gives the running
// program's path alone, as the system does; a command line the system cannot split gives none.
[[nodiscard]] std::vector<std::string> arguments_from_command_line(const wchar_t* command_line);

}  // namespace zentik::app
