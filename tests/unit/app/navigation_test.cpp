/*
 * Checks which addresses a page may load in its own window and which are handed to the system
 * browser. Both rules are built over a RecordingApp whose opener appends URLs to `opened`, so a
 * table row is judged by the returned decision and by what that list holds afterwards. The
 * navigation rule works in two steps, `decide` and then `cancelled`, and reaches the browser in
 * the second; the new-window rule does both in one call. The last tests call the origin comparison
 * and the opener directly, including the opener's report on stderr.
 */
#include "src/lib/navigation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/app/recording_app.hpp"

namespace zentik::app {
namespace {

constexpr std::string_view kAppUrl = "https://app.zentik.test";

// For texts known to parse: the result is unwrapped without a check, so an address that may be
// refused, such as the one in a "NotAUrl" row, must not come through here.
url::Url parse(std::string_view text) {
  return url::Url::parse(text).value();
}

// --- The navigation rule ------------------------------------------------------------------

struct NavigationCase {
  const char* name;
  // Raw text rather than a `url::Url`, because the rule itself takes text and one row holds
  // something that is no URL.
  const char* url;
  // True expects a cancel and exactly one opened URL; false expects an allow and an untouched
  // opener.
  bool to_browser;
};

class NavigationRuleTest : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(NavigationRuleTest, OpensTheAuthBridgeStartInTheBrowserAndLoadsAllElseInTheWindow) {
  const NavigationCase& row = GetParam();
  testing::RecordingApp app;
  const auto rule = make_navigation_rule(app);

  const auto decision = rule.decide(row.url);
  EXPECT_TRUE(app.opened.empty()) << "judging alone opens nothing";
  // The test makes this call itself, and only after a cancel, so that a row covers both halves of
  // the rule: the judgement first, then the hand-over to the browser.
  if (decision == shell::NavigationDecision::cancel) rule.cancelled(row.url);

  if (row.to_browser) {
    EXPECT_EQ(decision, shell::NavigationDecision::cancel);
    // The browser gets the address as the URL standard writes it.
    EXPECT_EQ(app.opened, std::vector<std::string>{parse(row.url).href()});
  } else {
    EXPECT_EQ(decision, shell::NavigationDecision::allow);
    EXPECT_TRUE(app.opened.empty());
  }
}

// A match needs http or https, the exact path, and a query pair that decodes to to=desktop; host,
// port, user and fragment play no part. "%64%65sktop" decodes to "desktop" and matches, while
// "desktop%20" and "desktop+" both decode to "desktop" plus a space and do not. The path is
// compared without decoding, so "auth%2Dbridge" differs from "auth-bridge". One matching pair is
// enough, wherever it stands among the others.
INSTANTIATE_TEST_SUITE_P(
    Addresses, NavigationRuleTest,
    ::testing::Values(
        NavigationCase{"OnTheAppHost", "https://app.zentik.test/api/auth-bridge/start?to=desktop",
                       true},
        NavigationCase{"OnAnotherHost",
                       "https://sso.other.example/api/auth-bridge/start?to=desktop", true},
        NavigationCase{"OverHttp", "http://app.zentik.test/api/auth-bridge/start?to=desktop", true},
        NavigationCase{"WithPortUserAndFragment",
                       "https://me@app.zentik.test:8443/api/auth-bridge/start?to=desktop#top",
                       true},
        NavigationCase{"AnotherPairBefore",
                       "https://app.zentik.test/api/auth-bridge/start?from=web&to=desktop", true},
        NavigationCase{"ASecondToPairOfAnotherValue",
                       "https://app.zentik.test/api/auth-bridge/start?to=desktop&to=web", true},
        NavigationCase{"TheMatchingPairSecond",
                       "https://app.zentik.test/api/auth-bridge/start?to=web&to=desktop", true},
        NavigationCase{"PercentEscapedValue",
                       "https://app.zentik.test/api/auth-bridge/start?to=%64%65sktop", true},
        NavigationCase{"PercentEscapedName",
                       "https://app.zentik.test/api/auth-bridge/start?%74o=desktop", true},
        NavigationCase{"ValueInOtherCase",
                       "https://app.zentik.test/api/auth-bridge/start?to=Desktop", false},
        NavigationCase{"ValueWithTrailingSpace",
                       "https://app.zentik.test/api/auth-bridge/start?to=desktop%20", false},
        NavigationCase{"ValueWithPlusAsSpace",
                       "https://app.zentik.test/api/auth-bridge/start?to=desktop+", false},
        NavigationCase{"PathWithTrailingSlash",
                       "https://app.zentik.test/api/auth-bridge/start/?to=desktop", false},
        NavigationCase{"PathInOtherCase",
                       "https://app.zentik.test/API/auth-bridge/start?to=desktop", false},
        NavigationCase{"PathWithEscapedLetter",
                       "https://app.zentik.test/api/auth%2Dbridge/start?to=desktop", false},
        NavigationCase{"NoQuery", "https://app.zentik.test/api/auth-bridge/start", false},
        NavigationCase{"PairOnlyInTheFragment",
                       "https://app.zentik.test/api/auth-bridge/start#to=desktop", false},
        NavigationCase{"NameOnly", "https://app.zentik.test/api/auth-bridge/start?desktop", false},
        NavigationCase{"AnotherScheme", "ftp://app.zentik.test/api/auth-bridge/start?to=desktop",
                       false},
        NavigationCase{"WsScheme", "wss://app.zentik.test/api/auth-bridge/start?to=desktop", false},
        NavigationCase{"PlainLinkToAnotherSite", "https://example.org/", false},
        NavigationCase{"PageOfTheApp", "https://app.zentik.test/about.html", false},
        NavigationCase{"NotAUrl", "no scheme at all", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(NavigationRule, ReportsAnOpenerFailureAndStillCancels) {
  testing::RecordingApp app;
  // The recording opener notes the URL first and then fails with this text, which must come out at
  // the end of the report.
  app.refusal = "no browser is set up";
  const auto rule = make_navigation_rule(app);

  ::testing::internal::CaptureStderr();
  const std::string url = "https://app.zentik.test/api/auth-bridge/start?to=desktop";
  const auto decision = rule.decide(url);
  // The decision is already made when the opener fails, so the failure can only be reported; it
  // does not turn into loading the address in the window.
  rule.cancelled(url);
  const std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(decision, shell::NavigationDecision::cancel);
  EXPECT_EQ(errors,
            "could not open https://app.zentik.test/api/auth-bridge/start?to=desktop in the "
            "browser: no browser is set up\n");
}

// --- The new-window rule ------------------------------------------------------------------

enum class Outcome { engine, browser, nothing };

// Has three outcomes where the navigation rule has two: `engine` is an allow with nothing opened,
// `browser` a deny with the URL opened, and `nothing` a deny with nothing opened.
struct NewWindowCase {
  const char* name;
  const char* url;
  Outcome outcome;
};

class NewWindowRuleTest : public ::testing::TestWithParam<NewWindowCase> {};

TEST_P(NewWindowRuleTest, KeepsOwnPopUpsInTheEngineAndSendsWebAndMailToTheBrowser) {
  const NewWindowCase& row = GetParam();
  testing::RecordingApp app;
  const auto rule = make_new_window_rule(app, parse(kAppUrl));

  // One call both judges and opens, unlike the navigation rule, so the opener's record is complete
  // as soon as it returns.
  const auto decision = rule(row.url);

  // `browser` and `nothing` share the decision deny; only the opener's record below tells them
  // apart.
  EXPECT_EQ(decision, row.outcome == Outcome::engine ? shell::NewWindowDecision::allow
                                                     : shell::NewWindowDecision::deny);
  if (row.outcome == Outcome::browser) {
    // Only rows meant for the browser are parsed, so the address of the "NotAUrl" row never
    // reaches `parse`.
    EXPECT_EQ(app.opened, std::vector<std::string>{parse(row.url).href()});
  } else {
    EXPECT_TRUE(app.opened.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, NewWindowRuleTest,
    ::testing::Values(
        NewWindowCase{"OwnOrigin", "https://app.zentik.test/about.html", Outcome::engine},
        NewWindowCase{"OwnOriginWithDefaultPortWritten", "https://app.zentik.test:443/x",
                      Outcome::engine},
        NewWindowCase{"OwnHostInCapitals", "https://APP.zentik.test/", Outcome::engine},
        NewWindowCase{"AboutBlank", "about:blank", Outcome::engine},
        NewWindowCase{"BlobOfTheApp", "blob:https://app.zentik.test/4f0c-11", Outcome::engine},
        NewWindowCase{"BlobOfAnotherOrigin", "blob:https://other.example/4f0c-11", Outcome::engine},
        NewWindowCase{"AnotherHost", "https://example.org/", Outcome::browser},
        NewWindowCase{"HttpOnTheAppHost", "http://app.zentik.test/", Outcome::browser},
        NewWindowCase{"AnotherPortOnTheAppHost", "https://app.zentik.test:8443/", Outcome::browser},
        NewWindowCase{"SubdomainOfTheAppHost", "https://www.app.zentik.test/", Outcome::browser},
        NewWindowCase{"Mailto", "mailto:hello@zentik.example", Outcome::browser},
        NewWindowCase{"Telephone", "tel:+4930123456", Outcome::nothing},
        NewWindowCase{"FileTransfer", "ftp://files.example/report.pdf", Outcome::nothing},
        NewWindowCase{"Data", "data:text/html,<p>hi</p>", Outcome::nothing},
        NewWindowCase{"Script", "javascript:alert(1)", Outcome::nothing},
        NewWindowCase{"LocalFile", "file:///etc/passwd", Outcome::nothing},
        NewWindowCase{"OwnScheme", "com.zentik.desktop://auth/callback#x", Outcome::nothing},
        NewWindowCase{"NotAUrl", "", Outcome::nothing}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MayOpenInNewWindow, ComparesWholeOriginsWithTheAppUrl) {
  const url::Url loopback = parse("http://127.0.0.1:47615");
  // Path, query and fragment do not belong to an origin, so they cannot make this one differ.
  EXPECT_TRUE(may_open_in_new_window(parse("http://127.0.0.1:47615/x?y#z"), loopback));
  EXPECT_FALSE(may_open_in_new_window(parse("http://127.0.0.1:47616/"), loopback));
  EXPECT_FALSE(may_open_in_new_window(parse("http://localhost:47615/"), loopback));
  // An opaque origin equals no other, not even another opaque one.
  const url::Url opaque = parse("data:text/plain,app");
  // Both sides hold the same text, and opaque origins serialise alike as "null", so a comparison
  // of strings would wrongly allow this.
  EXPECT_FALSE(may_open_in_new_window(parse("data:text/plain,app"), opaque));
}

// --- open_in_browser --------------------------------------------------------------------------

TEST(OpenInBrowser, HandsTheFullTextToTheOpener) {
  testing::RecordingApp app;
  // Each part shows one step of normalising: the host is lower-cased, the default port 443 is
  // dropped, and the spaces in path and fragment become %20. The fragment must survive, as the
  // opener gets the full address.
  open_in_browser(app, parse("https://Example.org:443/a b?q=1#frag ment"));
  EXPECT_EQ(app.opened, std::vector<std::string>{"https://example.org/a%20b?q=1#frag%20ment"});
}

TEST(OpenInBrowser, WithoutAnOpenerOfItsOwnUsesTheSystemOpenerAndReportsItsRefusal) {
  // The system's own handler lookup, for a scheme nothing on any system handles.
  testing::RecordingApp app(/*record_opener=*/false);
  ::testing::internal::CaptureStderr();
  open_in_browser(app, parse("x-zentik-no-handler:nowhere"));
  const std::string errors = ::testing::internal::GetCapturedStderr();

  const std::string prefix = "could not open x-zentik-no-handler:nowhere in the browser: ";
  // Fatal on failure, because the size checks below mean something only when the prefix is there.
  ASSERT_TRUE(errors.starts_with(prefix)) << errors;
  // The extra 1 is the closing newline: an empty reason would give exactly prefix size plus 1, so
  // anything larger holds at least one character of reason.
  EXPECT_GT(errors.size(), prefix.size() + 1) << "the system's reason follows";
  EXPECT_TRUE(errors.ends_with("\n"));
  // The first newline must also be the last character, which rules out a line break inside the
  // system's reason.
  EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line";
}

}  // namespace
}  // namespace zentik::app
