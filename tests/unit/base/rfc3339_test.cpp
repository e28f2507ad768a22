/*
 * Checks rfc3339::parse and rfc3339::to_string against tables of timestamps. Accepted text must
 * give the expected UTC second, nanosecond, offset and leap-second flag, then be written in its
 * normal form and parse back to an equal value. Refused text must give one exact message, so the
 * wording of the parser's errors is held fixed too. Each test walks its own table and shares no
 * state with the other.
 */
#include "base/rfc3339.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace zentik {
namespace {

TEST(Rfc3339, ParsesTheInstantTheOffsetAndTheWrittenForm) {
  const struct {
    std::string_view text;
    // Seconds since 1970-01-01T00:00:00Z with the offset taken off: 17:30:00 at +05:30 is 12:00:00
    // UTC, so it has the same 1714564800 as the Z row. A leap second has no number of its own and
    // shares that of 23:59:59, as 2016-12-31T23:59:60Z does with 1483228799.
    std::int64_t unix_seconds;
    // Counts forward from unix_seconds even before 1970: 1969-12-31T23:59:59.999999999Z is second
    // -1 plus 999999999, not second 0 minus one.
    std::uint32_t nanosecond;
    // Signed minutes east of UTC: +05:30 is 5 * 60 + 30 = 330. Z, +00:00 and -00:00 all give 0.
    std::int32_t offset_minutes;
    // Tells 23:59:60 apart from 23:59:59, which has the same unix_seconds.
    bool leap_second;
    // Differs from text where the value is normalised: t and z become upper case, a zero offset
    // becomes Z and digits past the ninth are gone. Trailing zeros stay, so .000 and no fraction
    // are written differently although nanosecond is 0 in both.
    std::string_view written;  // to_string of the parsed value
  } cases[] = {
      {"2024-05-01T12:00:00Z", 1714564800, 0, 0, false, "2024-05-01T12:00:00Z"},
      {"2024-05-01t12:00:00z", 1714564800, 0, 0, false, "2024-05-01T12:00:00Z"},
      {"2024-05-01T17:30:00.25+05:30", 1714564800, 250000000, 330, false,
       "2024-05-01T17:30:00.25+05:30"},
      {"2024-05-01T04:00:00-08:00", 1714564800, 0, -480, false, "2024-05-01T04:00:00-08:00"},
      {"2024-05-01T12:00:00+00:00", 1714564800, 0, 0, false, "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00-00:00", 1714564800, 0, 0, false, "2024-05-01T12:00:00Z"},
      {"1970-01-01T00:00:00Z", 0, 0, 0, false, "1970-01-01T00:00:00Z"},
      {"1970-01-01T00:00:00.000Z", 0, 0, 0, false, "1970-01-01T00:00:00.000Z"},
      {"1969-12-31T23:59:59.999999999Z", -1, 999999999, 0, false, "1969-12-31T23:59:59.999999999Z"},
      // Digits beyond nanoseconds are dropped, not rounded.
      {"2024-05-01T12:00:00.1234567899Z", 1714564800, 123456789, 0, false,
       "2024-05-01T12:00:00.123456789Z"},
      {"2000-02-29T00:00:00Z", 951782400, 0, 0, false, "2000-02-29T00:00:00Z"},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0, false, "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0, false, "9999-12-31T23:59:59Z"},
      // The offset may carry the instant outside the years that can be written.
      {"0000-01-01T00:00:00+23:59", -62167219200 - 1439 * 60, 0, 1439, false,
       "0000-01-01T00:00:00+23:59"},
      {"9999-12-31T23:59:59-23:59", 253402300799 + 1439 * 60, 0, -1439, false,
       "9999-12-31T23:59:59-23:59"},
      // Leap seconds: 23:59:60 UTC on the last day of a month, in any offset.
      {"2016-12-31T23:59:60Z", 1483228799, 0, 0, true, "2016-12-31T23:59:60Z"},
      {"2016-12-31T15:59:60-08:00", 1483228799, 0, -480, true, "2016-12-31T15:59:60-08:00"},
      {"2017-01-01T05:29:60.5+05:30", 1483228799, 500000000, 330, true,
       "2017-01-01T05:29:60.5+05:30"},
      {"2015-06-30T23:59:60Z", 1435708799, 0, 0, true, "2015-06-30T23:59:60Z"},
  };
  for (const auto& c : cases) {
    auto t = rfc3339::parse(c.text);
    // Leaves the test at the first case that does not parse, since the lines below read through t.
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().message;
    EXPECT_EQ(t->unix_seconds, c.unix_seconds) << c.text;
    EXPECT_EQ(t->nanosecond, c.nanosecond) << c.text;
    EXPECT_EQ(t->offset_minutes, c.offset_minutes) << c.text;
    EXPECT_EQ(t->leap_second, c.leap_second) << c.text;
    EXPECT_EQ(rfc3339::to_string(*t), c.written) << c.text;
    EXPECT_EQ(rfc3339::parse(rfc3339::to_string(*t)), t) << c.text;
  }
}

TEST(Rfc3339, RefusesWithASpecificMessage) {
  // The messages show where parsing stopped. 2024-05-1T lacks a second digit and gives "invalid
  // day", while 2024-05-00 has both digits but names no day and gives "invalid day of month". A
  // second of 61 is refused outright, whereas 60 is judged in UTC: 2016-12-31T23:59:60+01:00 is
  // 22:59:60 UTC, so it fails.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"", "premature end of input"},
      {"2024", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T12:00", "premature end of input"},
      {"2024-05-01T12:00:00", "premature end of input"},
      {"2024-05-01T12:00:00.", "premature end of input"},
      {"2024-05-01T12:00:00+05", "premature end of input"},
      {"2024-05-01T12:00:00Zjunk", "trailing input"},
      {"2024-05-01T12:00:00Z ", "trailing input"},
      {"2024-05-01T12:00:00+05:300", "trailing input"},
      {" 2024-05-01T12:00:00Z", "invalid year"},
      {"24-05-01T12:00:00Z", "invalid year"},
      {"+2024-05-01T12:00:00Z", "invalid year"},
      {"2024/05/01T12:00:00Z", "expected '-' after the year"},
      {"2024-5-01T12:00:00Z", "invalid month"},
      {"2024-00-01T12:00:00Z", "invalid month"},
      {"2024-13-01T12:00:00Z", "invalid month"},
      {"2024-05/01T12:00:00Z", "expected '-' after the month"},
      {"2024-05-1T12:00:00Z", "invalid day"},
      {"2024-05-00T12:00:00Z", "invalid day of month"},
      {"2024-05-32T12:00:00Z", "invalid day of month"},
      {"2024-04-31T12:00:00Z", "invalid day of month"},
      {"2023-02-29T12:00:00Z", "invalid day of month"},
      {"1900-02-29T12:00:00Z", "invalid day of month"},
      {"2024-05-01 12:00:00Z", "expected 'T' between the date and the time"},
      {"2024-05-01T24:00:00Z", "invalid hour"},
      {"2024-05-01T1:00:00Z", "invalid hour"},
      {"2024-05-01T12-00:00Z", "expected ':' after the hour"},
      {"2024-05-01T12:60:00Z", "invalid minute"},
      {"2024-05-01T12:00-00Z", "expected ':' after the minute"},
      {"2024-05-01T12:00:61Z", "invalid second"},
      {"2024-05-01T12:00:0Z", "invalid second"},
      {"2024-05-01T12:00:00,5Z", "expected 'Z' or a numeric offset after the time"},
      {"2024-05-01T12:00:00.Z", "invalid fraction of a second"},
      {"2024-05-01T12:00:00UTC", "expected 'Z' or a numeric offset after the time"},
      {"2024-05-01T12:00:00+0530", "expected ':' in the offset"},
      {"2024-05-01T12:00:00+24:00", "invalid offset hour"},
      {"2024-05-01T12:00:00+5:30", "invalid offset hour"},
      {"2024-05-01T12:00:00+05:60", "invalid offset minute"},
      {"2024-05-01T12:00:60Z",
       "invalid second: 60 is only valid at 23:59:60 UTC on the last day of a month"},
      {"2016-12-30T23:59:60Z",
       "invalid second: 60 is only valid at 23:59:60 UTC on the last day of a month"},
      {"2016-12-31T23:59:60+01:00",
       "invalid second: 60 is only valid at 23:59:60 UTC on the last day of a month"},
      {"2016-12-31T23:58:60Z",
       "invalid second: 60 is only valid at 23:59:60 UTC on the last day of a month"},
  };
  for (const auto& c : cases) {
    auto t = rfc3339::parse(c.text);
    // error() below needs a failed result, so a case that parses by mistake ends the test here.
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace zentik
