/*
 * Checks how a link with the desktop scheme turns into a page address that the main window
 * navigates to. The parameterised table hands pairs of link and application URL straight to
 * sign_in_callback_target and compares the resulting href, or expects no target. The fixture tests
 * pass whole JSON payloads to open_sign_in_callbacks and then read from a recording window where
 * it went and whether it came forward. The last test runs SecondLaunchHandler on the same kind of
 * recording application and expects the window to appear without navigating.
 */
#include "src/lib/sign_in.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/unit/app/recording_app.hpp"

namespace zentik::app {
namespace {

constexpr std::string_view kAppUrl = "https://app.zentik.test";

// The result is unwrapped without a check, so the text must already be a valid URL.
url::Url parse(std::string_view text) {
  return url::Url::parse(text).value();
}

// --- sign_in_callback_target ----------------------------------------------------------------

struct TargetCase {
  // Ends up in the test's name, where GoogleTest accepts only letters, digits and underscores and
  // no name twice.
  const char* name;
  const char* link;
  const char* app_url;
  // std::nullopt means that the link must be refused.
  std::optional<std::string> target;
};

class SignInCallbackTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(SignInCallbackTargetTest, MapsOnlyTheExactCallbackWithAFragment) {
  const TargetCase& row = GetParam();
  const auto target = sign_in_callback_target(parse(row.link), parse(row.app_url));
  // ASSERT_TRUE leaves the test before an absent target could be dereferenced. In the other branch
  // target->href() is evaluated only once the expectation has failed, and then a target exists.
  if (row.target) {
    ASSERT_TRUE(target) << row.link;
    EXPECT_EQ(target->href(), *row.target);
  } else {
    EXPECT_FALSE(target) << target->href();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, SignInCallbackTargetTest,
    ::testing::Values(
        TargetCase{"WithSignInData", "com.zentik.desktop://auth/callback#user=ada&token=t0k",
                   "https://app.zentik.test",
                   "https://app.zentik.test/auth/callback#user=ada&token=t0k"},
        TargetCase{"SchemeInCapitals", "COM.Zentik.Desktop://auth/callback#user=ada",
                   "https://app.zentik.test", "https://app.zentik.test/auth/callback#user=ada"},
        TargetCase{"EmptyFragment", "com.zentik.desktop://auth/callback#",
                   "https://app.zentik.test", "https://app.zentik.test/auth/callback#"},
        TargetCase{"FragmentKeptAsParsed", "com.zentik.desktop://auth/callback#user=Ada Lovelace#2",
                   "https://app.zentik.test",
                   "https://app.zentik.test/auth/callback#user=Ada%20Lovelace#2"},
        TargetCase{"AppUrlWithPort", "com.zentik.desktop://auth/callback#x",
                   "http://127.0.0.1:47615", "http://127.0.0.1:47615/auth/callback#x"},
        TargetCase{"AppUrlPathQueryAndFragmentDropped", "com.zentik.desktop://auth/callback#x",
                   "https://app.zentik.test/base/page?q=1#old",
                   "https://app.zentik.test/auth/callback#x"},
        TargetCase{"NoFragment", "com.zentik.desktop://auth/callback", "https://app.zentik.test",
                   std::nullopt},
        TargetCase{"QueryBeforeTheFragment", "com.zentik.desktop://auth/callback?x=1#user=ada",
                   "https://app.zentik.test", std::nullopt},
        TargetCase{"EmptyQuery", "com.zentik.desktop://auth/callback?#user=ada",
                   "https://app.zentik.test", std::nullopt},
        TargetCase{"TrailingSlash", "com.zentik.desktop://auth/callback/#user=ada",
                   "https://app.zentik.test", std::nullopt},
        TargetCase{"HostInCapitals", "com.zentik.desktop://AUTH/callback#user=ada",
                   "https://app.zentik.test", std::nullopt},
        TargetCase{"Port", "com.zentik.desktop://auth:8080/callback#user=ada",
                   "https://app.zentik.test", std::nullopt},
        TargetCase{"UserInformation", "com.zentik.desktop://me@auth/callback#user=ada",
                   "https://app.zentik.test", std::nullopt},
        TargetCase{"OtherPath", "com.zentik.desktop://auth/other#user=ada",
                   "https://app.zentik.test", std::nullopt},
        TargetCase{"RootOfTheHost", "com.zentik.desktop://auth#user=ada", "https://app.zentik.test",
                   std::nullopt},
        TargetCase{"AnotherScheme", "https://app.zentik.test/auth/callback#user=ada",
                   "https://app.zentik.test", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// --- open_sign_in_callbacks -------------------------------------------------------------------

class OpenSignInCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window starts hidden, so a test that later finds it visible has seen a change. The label
    // matters: a window called "other" is left alone by open_sign_in_callbacks.
    window = app.add_window("main", std::string(kAppUrl), /*visible=*/false);
    ASSERT_TRUE(window);
  }

  // Coming forward takes three separate states, since a window can be visible and still be
  // minimised or lack the focus.
  void expect_brought_forward() const {
    EXPECT_TRUE(window->visible);
    EXPECT_FALSE(window->minimized);
    EXPECT_TRUE(window->focused);
  }

  testing::RecordingApp app;
  url::Url app_url = parse(kAppUrl);
  std::shared_ptr<testing::RecordingWindow> window;
};

TEST_F(OpenSignInCallbacksTest, NavigatesAHiddenWindowToTheCallbackAndBringsItForward) {
  open_sign_in_callbacks(app, R"(["com.zentik.desktop://auth/callback#user=ada&token=t0k"])",
                         app_url);

  EXPECT_EQ(window->navigations,
            std::vector<std::string>{"https://app.zentik.test/auth/callback#user=ada&token=t0k"});
  expect_brought_forward();
  EXPECT_TRUE(app.opened.empty()) << "nothing of the sign-in leaves for the browser";
}

TEST_F(OpenSignInCallbacksTest, FollowsTheLinksInOrderAndSkipsOthers) {
  // The refused link stands between two good ones, which shows that it neither ends the run nor
  // takes a place in the list of navigations.
  open_sign_in_callbacks(app,
                         R"(["com.zentik.desktop://auth/callback#first",
                             "com.zentik.desktop://auth/other#skipped",
                             "com.zentik.desktop://auth/callback#second"])",
                         app_url);

  EXPECT_EQ(window->navigations,
            (std::vector<std::string>{"https://app.zentik.test/auth/callback#first",
                                      "https://app.zentik.test/auth/callback#second"}));
  expect_brought_forward();
}

TEST_F(OpenSignInCallbacksTest, ALinkThatIsNoCallbackOnlyBringsTheWindowForward) {
  // These payloads are well-formed arrays, one of them empty. That is enough to bring the window
  // forward, unlike the malformed payloads further down, which leave it untouched.
  for (const char* payload : {R"(["com.zentik.desktop://auth/callback"])",
                              R"(["com.zentik.desktop://auth#user=ada"])", R"([])"}) {
    open_sign_in_callbacks(app, payload, app_url);
    EXPECT_TRUE(window->navigations.empty()) << payload;
  }
  expect_brought_forward();
}

TEST_F(OpenSignInCallbacksTest, AMinimisedWindowIsRestoredAndFocused) {
  // Shown first and then minimised, so that the call has to undo the minimising and not just
  // reveal a hidden window.
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(window->minimize());

  open_sign_in_callbacks(app, R"(["com.zentik.desktop://auth/callback#x"])", app_url);

  expect_brought_forward();
}

TEST_F(OpenSignInCallbacksTest, IgnoresAMalformedPayloadAltogether) {
  // One bad element spoils the whole payload: the row with a good callback followed by "no url at
  // all" must not navigate, so the elements have to be checked before the first link is followed.
  for (const char* payload : {"", "not json", R"({"url": "com.zentik.desktop://auth/callback#x"})",
                              R"("com.zentik.desktop://auth/callback#x")", R"([1])", R"([null])",
                              R"(["com.zentik.desktop://auth/callback#x", "no url at all"])",
                              R"(["com.zentik.desktop://auth/callback#x"] trailing)"}) {
    open_sign_in_callbacks(app, payload, app_url);
    EXPECT_TRUE(window->navigations.empty()) << payload;
    EXPECT_TRUE(window->requests.empty()) << payload;
  }
}

TEST_F(OpenSignInCallbacksTest, AFailedNavigationIsReportedAndTheRestStillHappens) {
  // Refuses just this one address. A refused navigation does not show up in navigations, so only
  // the second link is expected there.
  window->refuse_navigation_to = "https://app.zentik.test/auth/callback#first";

  ::testing::internal::CaptureStderr();
  open_sign_in_callbacks(
      app,
      R"(["com.zentik.desktop://auth/callback#first", "com.zentik.desktop://auth/callback#second"])",
      app_url);
  const std::string errors = ::testing::internal::GetCapturedStderr();

  // Compared as a whole, so the failure is reported once and nothing else may be written to
  // stderr.
  EXPECT_EQ(errors, "could not open the sign-in callback: the web view is gone\n");
  EXPECT_EQ(window->navigations,
            std::vector<std::string>{"https://app.zentik.test/auth/callback#second"});
  expect_brought_forward();
}

TEST(OpenSignInCallbacks, WithoutAMainWindowDoesNothing) {
  testing::RecordingApp app;
  auto other = app.add_window("other", std::string(kAppUrl), /*visible=*/false);
  ASSERT_TRUE(other);

  // The payload is a good callback, so the missing "main" window is the only reason for nothing to
  // happen. There is no falling back to another window.
  open_sign_in_callbacks(app, R"(["com.zentik.desktop://auth/callback#x"])", parse(kAppUrl));

  EXPECT_TRUE(other->navigations.empty());
  EXPECT_TRUE(other->requests.empty());
}

// --- SecondLaunchHandler ----------------------------------------------------------------------

TEST(SecondLaunchHandler, OnlyBringsTheWindowForward) {
  testing::RecordingApp app;
  auto window = app.add_window("main", std::string(kAppUrl), /*visible=*/false);
  ASSERT_TRUE(window);

  // The link in these arguments is the link scheme's business, not the handler's.
  SecondLaunchHandler{}(app, {"/usr/bin/zentik", "com.zentik.desktop://auth/callback#x"}, "/home");

  EXPECT_TRUE(window->navigations.empty());
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
  EXPECT_TRUE(app.opened.empty());
}

}  // namespace
}  // namespace zentik::app
