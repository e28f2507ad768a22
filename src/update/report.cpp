/*
 * Joins the text and line feed in one buffer, writes it, then flushes.
 */
#include "src/update/report.hpp"

#include <cstdio>
#include <string>

namespace zentik::update {

void report_to_stderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zentik::update
