#include "desktop/freedesktop/exec_line.hpp"

namespace zentik::desktop::freedesktop {

namespace {

// The Desktop Entry Specification's reserved characters: an argument holding one is quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Inside double quotes these keep a special meaning and are preceded by a backslash.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
  const bool quoted =
      argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  out.reserve(argument.size() + 2);
  if (quoted) out += '"';
  for (const char c : argument) {
    // A lone "%" would start a field code, quoted or not.
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quoted && kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  if (quoted) out += '"';
  return out;
}

std::string exec_line(std::string_view program, std::span<const std::string> arguments,
                      std::string_view field_code) {
  std::string line = quote_exec_argument(program);
  for (const std::string& argument : arguments) {
    line += ' ';
    line += quote_exec_argument(argument);
  }
  if (!field_code.empty()) {
    line += ' ';
    line += field_code;
  }
  return line;
}

}  // namespace zentik::desktop::freedesktop
