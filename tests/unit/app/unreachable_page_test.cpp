// The main window's page for when Zentik cannot be reached, and the schedule of its retries and
// of the reloads after a web process ended.
#include "src/lib/unreachable_page.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "shell/recovery.hpp"

namespace zentik::app {
namespace {

using namespace std::chrono_literals;

url::Url parse(std::string_view text) {
  // The result is dereferenced unchecked, so pass only text that is known to parse.
  return *url::Url::parse(text);
}

// The heading and button are looked for byte for byte between their tags, so a change of wording
// in the page has to be made here too.
struct LanguageCase {
  TrayLanguage language;
  const char* lang;
  const char* heading;
  const char* button;
};

// googletest finds this by argument-dependent lookup and prints the language code in its messages
// instead of the struct's raw bytes.
void PrintTo(const LanguageCase& test, std::ostream* out) {
  *out << test.lang;
}

class UnreachablePageLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(UnreachablePageLanguage, SpeaksTheTraysLanguage) {
  const auto& test = GetParam();
  const std::string html =
      unreachable_page_html(test.language, parse("https://app.zentik.com/inbox"));
  EXPECT_NE(html.find(std::string("<html lang=\"") + test.lang + "\">"), std::string::npos);
  EXPECT_NE(html.find(std::string("<h1>") + test.heading + "</h1>"), std::string::npos);
  EXPECT_NE(html.find(std::string("\">") + test.button + "</button>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Languages, UnreachablePageLanguage,
                         ::testing::Values(LanguageCase{TrayLanguage::english, "en",
                                                        "Zentik cannot be reached", "Try again"},
                                           LanguageCase{TrayLanguage::thai, "th",
                                                        "ไม่สามารถเชื่อมต่อ Zentik ได้", "ลองอีกครั้ง"},
                                           LanguageCase{TrayLanguage::japanese, "ja",
                                                        "Zentikに接続できません", "再試行"}),
                         [](const auto& test) { return std::string(test.param.lang); });

TEST(UnreachablePage, TheButtonGoesToTheTargetWhoseFragmentCannotBreakTheMarkup) {
  // Two escapes follow each other here. Parsing turns the quote and brackets into %22, %3E and
  // %3C; writing the attribute then turns ' into &#39; and & into &amp;.
  const std::string html = unreachable_page_html(
      TrayLanguage::english,
      parse("https://app.zentik.com/auth/callback#a='x'&b=\"><script>alert(1)</script>"));
  // The URL parser escapes the quote and the angle brackets of a fragment; the page escapes
  // what is left.
  EXPECT_NE(html.find("data-target=\"https://app.zentik.com/auth/callback#a=&#39;x&#39;&amp;b="
                      "%22%3E%3Cscript%3Ealert(1)%3C/script%3E\""),
            std::string::npos)
      << html;
  // The escaped fragment ends in %3C/script%3E, so this text would appear only if the closing tag
  // had come through raw.
  EXPECT_EQ(html.find("alert(1)</script>"), std::string::npos);
  // The script reads the address from the data attribute, where the browser has already undone the
  // HTML escapes, so no URL has to be quoted inside script text. `replace` leaves no history entry
  // for the page it leaves.
  EXPECT_NE(html.find("location.replace(event.currentTarget.dataset.target)"), std::string::npos);
}

TEST(UnreachablePage, OnlyForTheAppsOrigin) {
  const auto page = make_unreachable_page(parse("https://app.zentik.com"));
  const auto own = page("https://app.zentik.com/auth/callback#token=t");
  ASSERT_TRUE(own);
  EXPECT_NE(own->find("data-target=\"https://app.zentik.com/auth/callback#token=t\""),
            std::string::npos);
  // One difference each from the app's origin: the scheme, the port, the host, and lastly text
  // that does not parse. Each gives an empty result, not a page.
  for (const char* other : {"http://app.zentik.com/", "https://app.zentik.com:8443/",
                            "https://www.example.com/", "not a url"}) {
    EXPECT_FALSE(page(other)) << other;
  }
}

TEST(RetryBackoff, StartsShortAndGrowsToAMinute) {
  shell::RetryBackoff backoff;
  std::vector<std::chrono::milliseconds> delays;
  // The delay doubles from 1s to 32s; the next doubling would be 64s and is held at 60s from then
  // on.
  for (int i = 0; i < 9; ++i) delays.push_back(backoff.next());
  EXPECT_EQ(delays,
            (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
  backoff.reset();
  EXPECT_EQ(backoff.next(), 1s);
}

TEST(RecoveryBudget, AFewReloadsAMinute) {
  shell::RecoveryBudget budget;
  // Times are handed to the budget, so a minute passes here without any waiting.
  const auto start = shell::RecoveryBudget::Clock::time_point{} + 1h;
  EXPECT_TRUE(budget.try_spend(start));
  EXPECT_TRUE(budget.try_spend(start + 1s));
  EXPECT_TRUE(budget.try_spend(start + 2s));
  EXPECT_FALSE(budget.try_spend(start + 3s));
  // At 59s the spends made at 0s, 1s and 2s all still lie within the minute, so the budget of
  // three is used up.
  EXPECT_FALSE(budget.try_spend(start + 59s));
  // A refusal is not counted: the first try is a minute old, and one may be made again.
  EXPECT_TRUE(budget.try_spend(start + 60s));
  // The spend at 0s has expired, but those at 1s, 2s and the one just made at 60s fill the budget
  // again.
  EXPECT_FALSE(budget.try_spend(start + 60s));
}

}  // namespace
}  // namespace zentik::app
