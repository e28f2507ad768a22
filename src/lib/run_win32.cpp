#include <windows.h>

#include "src/lib/command_line_win32.hpp"
#include "src/lib/run.hpp"

namespace zentik::app {

// Read back from the system so that the entry need not hand its arguments down; the C runtime's
// own argv would have gone through the ANSI code page and lost what it cannot represent.
std::vector<std::string> process_command_line() {
  return arguments_from_command_line(::GetCommandLineW());
}

}  // namespace zentik::app
