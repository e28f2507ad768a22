/*
 * Forwards a report line unchanged to the log writer; its signature fits Report.
 */
#include "src/update/report.hpp"

#include <cstdio>
#include <string>
#include "base/log.hpp"

namespace zentik::update {

void report_to_stderr(std::string_view line) {
  log::write_line(line);
}

}  // namespace zentik::update
