/*
 * Checks the start-up sequence with steps that write down what they were asked instead of doing
 * it. A Recorder makes the steps and SetupOnlyApp runs them from its setup hook: `run` enters the
 * loop, the loop calls `ready` at once, and the outcome comes back as the status or error of
 * `run`. The steps point back into the Recorder, so it is declared before the application and
 * outlives it. The last suite needs no application and tests the choice of the first page alone.
 */
#include "src/lib/setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"

namespace zentik::app {
namespace {

constexpr std::string_view kAppUrl = "https://app.zentik.test";

url::Url parse(std::string_view text) {
  return url::Url::parse(text).value();
}

// An application whose loop only calls the setup hook: `run` then reports what setup did.
class SetupOnlyApp final : public shell::App {
 public:
  explicit SetupOnlyApp(shell::SetupHook setup) : App(parts(std::move(setup))) {}
  // Done here while the overrides below still exist; a virtual call from the base destructor would
  // no longer reach them.
  ~SetupOnlyApp() override { shut_down(); }

 protected:
  // Calls back on the same thread and returns, so `run` does not wait for events and needs nobody
  // to quit it.
  void run_loop_impl(std::move_only_function<void()> ready) override { ready(); }
  void quit_loop_impl() override {}
  void wake_impl() override {}
  Result<std::shared_ptr<shell::Window>> create_window_impl(const shell::WindowOptions&,
                                                            std::vector<std::string>) override {
    // Setup must make its window through the Recorder's step; an attempt to create a real one gets
    // an error.
    return fail("no windows here");
  }
  std::filesystem::path profile_dir_impl() const override { return {}; }

 private:
  // Static because it runs to build the base class, before any member of this object exists.
  static shell::detail::AppParts parts(shell::SetupHook setup) {
    shell::detail::AppParts made;
    made.config.identifier = "com.zentik.desktop";
    made.setup = std::move(setup);
    return made;
  }
};

// Steps that write down what they were asked, and fail where a test says.
struct Recorder {
  std::vector<std::string> calls;
  // No value and an empty list are different answers; the tests here leave it without a value, so
  // the start page is the app URL.
  std::optional<std::vector<url::Url>> links;
  // Compared with the whole text a step records, so failing the window step takes its full line,
  // addresses included.
  std::string failing;  // the step that fails, by name

  // Records before it fails, so the failing step is the last entry in `calls`. For "tray" the
  // error reads "tray failed".
  Result<void> outcome(const std::string& step) {
    calls.push_back(step);
    if (step == failing) return fail(step + " failed");
    return {};
  }

  SetupSteps steps() {
    SetupSteps made;
    // This step, like the others that push directly, returns no result and so cannot stop setup.
    made.install_kept_update = [this](shell::App&) { calls.push_back("kept update"); };
    made.register_link_schemes = [this] { return outcome("link schemes"); };
    made.current_links = [this] {
      calls.push_back("current links");
      return links;
    };
    made.build_main_window = [this](shell::App&, const url::Url& start, const url::Url& app_url,
                                    bool autostart) {
      // Puts the arguments into the entry, so that comparing one list of strings checks the order
      // and the values passed.
      return outcome("window " + start.href() + " " + app_url.href() +
                     (autostart ? " hidden" : " shown"));
    };
    made.subscribe_to_links = [this](shell::App&, const url::Url& app_url) {
      calls.push_back("subscribe " + app_url.href());
    };
    made.build_tray = [this](shell::App&) { return outcome("tray"); };
    made.start_update_loop = [this](shell::App&) { calls.push_back("update loop"); };
    return made;
  }
};

TEST(RunSetup, TakesTheStepsInTheStartUpOrder) {
  for (const bool autostart : {false, true}) {
    Recorder recorder;
    SetupOnlyApp app([&](shell::App& target) {
      return run_setup(target, kAppUrl, autostart, recorder.steps());
    });
    auto status = app.run();
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, 0);
    // Start page and app URL are equal because no links are recorded. The slash at the end comes
    // from parsing, as `kAppUrl` has none.
    const std::string window =
        std::string("window https://app.zentik.test/ https://app.zentik.test/") +
        (autostart ? " hidden" : " shown");
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{
                                  "kept update", "link schemes", "current links", window,
                                  "subscribe https://app.zentik.test/", "tray", "update loop"}));
  }
}

TEST(RunSetup, AFatalStepEndsSetupWithItsErrorAndNothingAfterItRuns) {
  const std::string window = "window https://app.zentik.test/ https://app.zentik.test/ shown";
  // The failing step, and how many steps were taken up to it.
  const std::vector<std::pair<std::string, std::size_t>> rows{
      {"link schemes", 2}, {window, 4}, {"tray", 6}};
  for (const auto& [failing, taken] : rows) {
    // A fresh one for each row, or the calls of the row before would be counted too.
    Recorder recorder;
    recorder.failing = failing;
    SetupOnlyApp app(
        [&](shell::App& target) { return run_setup(target, kAppUrl, false, recorder.steps()); });
    auto status = app.run();
    ASSERT_FALSE(status) << failing;
    // The shell puts its own words in front of the step's error: "Failed to setup app: tray
    // failed".
    EXPECT_EQ(status.error().message, "Failed to setup app: " + failing + " failed");
    // The counts follow the order tested above: kept update and link schemes make 2, current links
    // and the window 4, subscribing and the tray 6.
    ASSERT_EQ(recorder.calls.size(), taken) << failing;
    EXPECT_EQ(recorder.calls.back(), failing);
  }
}

TEST(RunSetup, AnAppUrlThatDoesNotParseEndsTheProgramBeforeAnyWindow) {
  Recorder recorder;
  SetupOnlyApp app([&](shell::App& target) {
    // A space is not allowed in a host, so this text does not parse.
    return run_setup(target, "https://app zentik test", false, recorder.steps());
  });
  ::testing::internal::CaptureStderr();
  auto status = app.run();
  const std::string output = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(status) << status.error().message;
  // Unlike a failing step, this is not an error from `run`: the loop ends normally with status 1
  // and the reason is on stderr.
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(output.starts_with("APP_URL is a valid URL: ")) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  // The address is parsed after the kept update is handled and before the link schemes are
  // registered, so a bad address does not keep that first step from running.
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"kept update"});
}

struct StartCase {
  const char* name;
  // Texts, parsed in the test body. Having no value and having an empty list are separate rows.
  std::optional<std::vector<const char*>> links;
  const char* start;
};

void PrintTo(const StartCase& row, std::ostream* out) {
  *out << row.name;
}

class ChooseStartUrlTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(ChooseStartUrlTest, OpensAtTheFirstSignInCallbackTargetElseAtAppUrl) {
  std::optional<std::vector<url::Url>> links;
  if (GetParam().links) {
    // Makes the list exist before the loop fills it; otherwise the "EmptyList" row would be the
    // same as "NoneRecorded".
    links.emplace();
    for (const char* link : *GetParam().links) links->push_back(parse(link));
  }
  EXPECT_EQ(choose_start_url(links, parse(kAppUrl)).href(), GetParam().start);
}

INSTANTIATE_TEST_SUITE_P(
    Links, ChooseStartUrlTest,
    ::testing::Values(
        StartCase{"NoneRecorded", std::nullopt, "https://app.zentik.test/"},
        StartCase{"EmptyList", std::vector<const char*>{}, "https://app.zentik.test/"},
        StartCase{"SignInCallback",
                  std::vector<const char*>{"com.zentik.desktop://auth/callback#token=t0k"},
                  "https://app.zentik.test/auth/callback#token=t0k"},
        StartCase{"CallbackWithoutFragment",
                  std::vector<const char*>{"com.zentik.desktop://auth/callback"},
                  "https://app.zentik.test/"},
        StartCase{"OtherLinkOfTheScheme", std::vector<const char*>{"com.zentik.desktop://auth"},
                  "https://app.zentik.test/"},
        StartCase{"FirstTargetWins",
                  std::vector<const char*>{"com.zentik.desktop://other#a",
                                           "com.zentik.desktop://auth/callback#b",
                                           "com.zentik.desktop://auth/callback#c"},
                  "https://app.zentik.test/auth/callback#b"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zentik::app
