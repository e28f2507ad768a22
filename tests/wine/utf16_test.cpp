/*
 * Checks the conversions between UTF-8 and UTF-16 against tables of literal pairs. Well-formed
 * text must survive in both directions, while ill-formed input is checked in one direction only,
 * since its replacement by U+FFFD cannot be undone. Each row carries a name that is printed when
 * it fails.
 */
#include "base/utf16_win32.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zentik {
namespace {

struct Case {
  const char* name;
  std::string utf8;
  std::wstring utf16;
};

// Well-formed text both ways, from one byte per character to surrogate pairs.
TEST(Utf16, RoundTripsWellFormedText) {
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten DE00. The NUL
  // row passes its length of 3, as a bare literal would end at the NUL.
  const Case cases[] = {
      {"empty", "", L""},
      {"ascii", "Zentik 0.1.1", L"Zentik 0.1.1"},
      {"two bytes", "\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},
      {"three bytes", "\xE2\x82\xAC \xEF\xBF\xBF", L"\u20AC \uFFFF"},
      {"four bytes", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
      {"highest", "\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF"},
      {"embedded nul", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16::from_utf8(c.utf8), c.utf16) << c.name;
    EXPECT_EQ(utf16::to_utf8(c.utf16), c.utf8) << c.name;
  }
}

// Each maximal ill-formed subsequence becomes one U+FFFD; the byte that ends it is read again.
TEST(Utf16, ReplacesIllFormedUtf8) {
  // After E0 only A0 to BF may follow, so in E0 80 AF each byte is replaced alone, while the valid
  // start E2 82 becomes a single U+FFFD.
  const Case cases[] = {
      {"lone continuation", "a\x80z", L"a\uFFFDz"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong two bytes", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "a\xE2\x82", L"a\uFFFD"},
      {"truncated before ascii", "\xF0\x9F\x98z", L"\uFFFDz"},
      {"truncated before lead", "\xE2\x82\xC3\xA9", L"\uFFFD\u00E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16::from_utf8(c.utf8), c.utf16) << c.name;
}

// EF BF BD is U+FFFD in UTF-8. In "high then pair" only the first D83D is replaced; the second
// must still join DE00.
TEST(Utf16, ReplacesUnpairedSurrogates) {
  const struct {
    const char* name;
    std::wstring utf16;
    std::string utf8;
  } cases[] = {
      {"lone high at end", L"a\xD83D", "a\xEF\xBF\xBD"},
      {"lone high before text", L"\xD83Dz", "\xEF\xBF\xBDz"},
      {"lone low", L"\xDE00z", "\xEF\xBF\xBDz"},
      {"reversed pair", L"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high then pair", L"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16::to_utf8(c.utf16), c.utf8) << c.name;
}

}  // namespace
}  // namespace zentik
