#include <fstream>
#include <string>
#include <vector>

#include "src/lib/run.hpp"

namespace zentik::app {

// Read back from the kernel so that the entry need not hand its arguments down: the arguments,
// each ended by a NUL byte.
std::vector<std::string> process_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    all.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return arguments;
}

}  // namespace zentik::app
