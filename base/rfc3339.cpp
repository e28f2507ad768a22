/*
 * Converts RFC 3339 timestamps to UTC seconds since 1970 and back. Parsing is a single
 * left-to-right pass that stops at the first error, checks each field's range as it is read, and
 * does the calendar arithmetic once the whole text has been accepted. The result also keeps the
 * offset, the number of fraction digits and a leap-second flag, none of which the seconds count
 * can express. Formatting uses them to rebuild the local time in the same precision, with both
 * directions relying on floor division for dates before 1970.
 */
#include "base/rfc3339.hpp"

#include <chrono>
#include <cstdio>

namespace zentik::rfc3339 {

namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;
using std::chrono::year_month_day_last;

constexpr std::int64_t kSecondsPerDay = 86'400;

// Floor division, so instants before 1970 fall on the right day.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division truncates toward zero, so one is taken off when there is a remainder and the
  // signs differ: for -1 and 1440 the quotient 0 becomes -1, which leaves minute 1439 of the
  // previous day.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Good for one run() only, as the position moves forward and is not reset. The text is viewed, not
// copied, so it must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<DateTime> run() {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (auto r = digits(4, y, "invalid year"); !r) return std::unexpected(r.error());
    if (auto r = expect("-", "expected '-' after the year"); !r) return std::unexpected(r.error());
    if (auto r = digits(2, mo, "invalid month"); !r) return std::unexpected(r.error());
    if (mo < 1 || mo > 12) return fail("invalid month");
    if (auto r = expect("-", "expected '-' after the month"); !r) return std::unexpected(r.error());
    if (auto r = digits(2, d, "invalid day"); !r) return std::unexpected(r.error());
    // The month has to be in range before this, since the last day of an invalid month is
    // unspecified. The year matters for February: 2023 gives 28, 2024 gives 29.
    const auto last_day =
        year_month_day_last(year(y), std::chrono::month_day_last(month(static_cast<unsigned>(mo))))
            .day();
    if (d < 1 || static_cast<unsigned>(d) > static_cast<unsigned>(last_day)) {
      return fail("invalid day of month");
    }
    if (auto r = expect("Tt", "expected 'T' between the date and the time"); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = digits(2, h, "invalid hour"); !r) return std::unexpected(r.error());
    if (h > 23) return fail("invalid hour");
    if (auto r = expect(":", "expected ':' after the hour"); !r) return std::unexpected(r.error());
    if (auto r = digits(2, mi, "invalid minute"); !r) return std::unexpected(r.error());
    if (mi > 59) return fail("invalid minute");
    if (auto r = expect(":", "expected ':' after the minute"); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = digits(2, s, "invalid second"); !r) return std::unexpected(r.error());
    // 60 is let through for now; whether it is a real leap second can only be decided once the
    // offset is known.
    if (s > 60) return fail("invalid second");

    DateTime out;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (pos_ == text_.size()) return fail("premature end of input");
      if (!is_digit(text_[pos_])) return fail("invalid fraction of a second");
      // The weight of the first digit in nanoseconds. ".05" adds 0 * 100,000,000 and 5 *
      // 10,000,000, giving 50,000,000 with two digits counted. Digits past the ninth are consumed
      // but dropped, so the value is truncated, not rounded.
      std::uint32_t scale = 100'000'000;
      while (pos_ < text_.size() && is_digit(text_[pos_])) {
        if (out.fraction_digits < 9) {
          out.nanosecond += static_cast<std::uint32_t>(text_[pos_] - '0') * scale;
          scale /= 10;
          ++out.fraction_digits;
        }
        ++pos_;
      }
    }

    // The zone is mandatory: a text that ends after the time is rejected instead of being taken as
    // UTC or local time.
    if (pos_ == text_.size()) return fail("premature end of input");
    const char sign = text_[pos_];
    if (sign == 'Z' || sign == 'z') {
      ++pos_;
    } else if (sign == '+' || sign == '-') {
      ++pos_;
      int oh = 0, om = 0;
      if (auto r = digits(2, oh, "invalid offset hour"); !r) return std::unexpected(r.error());
      if (oh > 23) return fail("invalid offset hour");
      if (auto r = expect(":", "expected ':' in the offset"); !r) {
        return std::unexpected(r.error());
      }
      if (auto r = digits(2, om, "invalid offset minute"); !r) return std::unexpected(r.error());
      if (om > 59) return fail("invalid offset minute");
      // The sign applies to hours and minutes together, so "-05:30" is -330. "-00:00" becomes 0
      // and cannot be told from 'Z' afterwards.
      out.offset_minutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
    } else {
      return fail("expected 'Z' or a numeric offset after the time");
    }
    if (pos_ != text_.size()) return fail("trailing input");

    const std::int64_t local_days =
        sys_days(year_month_day(year(y), month(static_cast<unsigned>(mo)),
                                day(static_cast<unsigned>(d))))
            .time_since_epoch()
            .count();
    // Minutes since the epoch in UTC; a leap second is judged on the UTC clock, not the local one.
    const std::int64_t utc_minutes = local_days * 1440 + h * 60 + mi - out.offset_minutes;
    if (s == 60) {
      // With "2017-01-01T00:59:60+01:00" the UTC minute is 23:59 on 31 December 2016, so it is
      // accepted although the local time is neither 23:59 nor at a month's end.
      const std::int64_t utc_day = floor_div(utc_minutes, 1440);
      const std::int64_t minute_of_day = utc_minutes - utc_day * 1440;
      const year_month_day date{sys_days(std::chrono::days(utc_day))};
      const year_month_day_last end_of_month(date.year(),
                                             std::chrono::month_day_last(date.month()));
      if (minute_of_day != 23 * 60 + 59 || date.day() != end_of_month.day()) {
        return fail("invalid second: 60 is only valid at 23:59:60 UTC on the last day of a month");
      }
      out.leap_second = true;
      // A leap second shares its count with the second before it; only the flag separates the two.
      s = 59;
    }
    out.unix_seconds = utc_minutes * 60 + s;
    return out;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Takes exactly count digits, with no sign or space allowed. Running out of text and meeting a
  // wrong character give different errors. With four digits at most, value cannot overflow.
  Result<void> digits(int count, int& value, const char* message) {
    value = 0;
    for (int i = 0; i < count; ++i, ++pos_) {
      if (pos_ == text_.size()) return fail("premature end of input");
      if (!is_digit(text_[pos_])) return fail(message);
      value = value * 10 + (text_[pos_] - '0');
    }
    return {};
  }

  // Consumes one character, which may be any of those in accepted: "Tt" takes either case of the
  // letter, not both in a row.
  Result<void> expect(std::string_view accepted, const char* message) {
    if (pos_ == text_.size()) return fail("premature end of input");
    if (accepted.find(text_[pos_]) == std::string_view::npos) return fail(message);
    ++pos_;
    return {};
  }

  std::string_view text_;
  // Never exceeds the text's size; each read is preceded by a check against it.
  std::size_t pos_ = 0;
};

}  // namespace

Result<DateTime> parse(std::string_view text) {
  return Parser(text).run();
}

std::string to_string(const DateTime& value) {
  // Shifting by the offset first makes the date and time fields below come out local. For -1 with
  // offset 0, the day is -1 and the second 86,399: 1969-12-31T23:59:59Z.
  const std::int64_t local = value.unix_seconds + std::int64_t{value.offset_minutes} * 60;
  const std::int64_t days = floor_div(local, kSecondsPerDay);
  const std::int64_t second_of_day = local - days * kSecondsPerDay;
  const year_month_day date{sys_days(std::chrono::days(days))};
  // Undoes the parser's step from 60 to 59. Offsets are whole minutes, so the second within the
  // minute is the same locally and in UTC.
  const int second = static_cast<int>(second_of_day % 60) + (value.leap_second ? 1 : 0);

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d",
                        static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                        static_cast<unsigned>(date.day()), static_cast<int>(second_of_day / 3600),
                        static_cast<int>(second_of_day / 60 % 60), second);
  std::string out(buf, static_cast<std::size_t>(n));
  if (value.fraction_digits > 0) {
    // Padding to nine places before cutting keeps leading zeros: 50,000,000 with two digits
    // becomes "050000000" and then "05". The cap of 9 stops the cut at what was printed.
    std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(value.nanosecond));
    out += '.';
    out.append(buf, std::min<std::size_t>(value.fraction_digits, 9));
  }
  if (value.offset_minutes == 0) {
    out += 'Z';
  } else {
    // Split without the sign, because -330 would yield -5 and -30 and put a second minus before
    // the minutes.
    const int magnitude = value.offset_minutes < 0 ? -value.offset_minutes : value.offset_minutes;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", value.offset_minutes < 0 ? '-' : '+',
                      magnitude / 60, magnitude % 60);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace zentik::rfc3339
