// The window-state file. Invariant: what the reader accepts, the writer writes in a form the
// reader gives back unchanged, and that form is a fixed point of reading and writing again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/window_state_file.hpp"
#include "fuzz/check.hpp"

using zentik::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto table = zentik::desktop::parse_window_state_file(text);
  if (!table) return 0;

  const std::string written = zentik::desktop::format_window_state_file(*table);
  const auto again = zentik::desktop::parse_window_state_file(written);
  require(again.has_value(), "what the writer writes, the reader reads");
  require(again.has_value() && *again == *table, "read(write(t)) == t");
  require(again.has_value() && zentik::desktop::format_window_state_file(*again) == written,
          "write(read(write(t))) == write(t)");
  require(written.empty() || written.back() == '}', "no trailing newline");
  return 0;
}
