// RFC 3339 date-times ("2024-05-01T12:00:00Z", "2024-05-01T17:30:00.25+05:30").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zentik::rfc3339 {

struct DateTime {
  std::int64_t unix_seconds = 0;    // the instant, in UTC seconds since 1970-01-01T00:00:00Z
  std::uint32_t nanosecond = 0;     // 0 to 999'999'999
  std::int32_t offset_minutes = 0;  // local offset as written, east of UTC: +05:30 is 330
  // Written as second 60. unix_seconds then counts the second before it (23:59:59 UTC), as
  // POSIX time has no place for it.
  bool leap_second = false;
  std::uint8_t fraction_digits = 0;  // digits written after '.', at most 9, so to_string keeps them

  // The same text form, not merely the same instant: 12:00Z and 13:00+01:00 differ.
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The full date-time form only: date, 'T' (or 't'), time, optional fraction, then 'Z' ('z') or
// a numeric offset; nothing before or after. Days are checked against the month, leap years
// included. Digits of a fraction beyond nanoseconds are accepted and dropped. Second 60 is
// accepted only where a leap second can be: 23:59:60 UTC on the last day of a month (in local
// time with the offset applied, e.g. 15:59:60-08:00).
[[nodiscard]] Result<DateTime> parse(std::string_view text);

// The local time as it was written, upper-case 'T', 'Z' for a zero offset ("-00:00" reads back
// as "Z"). For values that parse gave (or that stay within the same ranges).
[[nodiscard]] std::string to_string(const DateTime& value);

}  // namespace zentik::rfc3339
