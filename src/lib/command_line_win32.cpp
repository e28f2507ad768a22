/*
 * Splits a Windows command line into UTF-8 arguments, keeping their order; a failed split gives an
 * empty list.
 */
#include "src/lib/command_line_win32.hpp"

#include <windows.h>

#include <shellapi.h>  // after windows.h, which it needs

#include <memory>

#include "base/utf16_win32.hpp"

namespace zentik::app {

namespace {

struct LocalDeleter {
  // The pointer array and the strings it points to share one block, so a single LocalFree releases
  // both.
  void operator()(wchar_t** arguments) const { ::LocalFree(arguments); }
};

}  // namespace

std::vector<std::string> arguments_from_command_line(const wchar_t* command_line) {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalDeleter> arguments(
      ::CommandLineToArgvW(command_line, &count));
  if (!arguments || count < 0) return {};
  std::vector<std::string> converted;
  converted.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) converted.push_back(utf16::to_utf8(arguments.get()[i]));
  return converted;
}

}  // namespace zentik::app
