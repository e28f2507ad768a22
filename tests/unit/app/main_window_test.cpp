/*
 * Checks how the main window is configured, built, hidden on close and brought back. The option
 * tests compare plain settings and count the scripts a page receives, while the others run against
 * a RecordingApp whose windows note the requests made on them. Tests that compare requests clear
 * the list after preparing the window, so only the calls under test count. Both autostart values
 * are tried where visibility depends on them.
 */
#include "src/lib/main_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/context.hpp"
#include "bridge/scripts.hpp"
#include "src/lib/page_bridge.hpp"
#include "tests/unit/app/recording_app.hpp"

namespace zentik::app {
namespace {

using testing::RecordingApp;

// Unwraps the result directly, so it is meant for valid literals only.
url::Url parse(std::string_view text) {
  return url::Url::parse(text).value();
}

TEST(MainWindowOptions, AreTheFramelessZentikWindowAtTheStartUrl) {
  for (const bool autostart : {false, true}) {
    const auto options =
        main_window_options(parse("https://app.zentik.test/auth/callback#x"), autostart);
    EXPECT_EQ(options.label, "main");
    EXPECT_EQ(options.url, "https://app.zentik.test/auth/callback#x");
    EXPECT_EQ(options.title, "Zentik");
    EXPECT_EQ(options.inner_size, (shell::LogicalSize{1200, 800}));
    EXPECT_EQ(options.min_inner_size, (shell::LogicalSize{380, 560}));
    EXPECT_FALSE(options.decorations);
    EXPECT_TRUE(options.resizable);
    EXPECT_EQ(options.visible, !autostart);
    EXPECT_EQ(options.init_scripts,
              std::vector<std::string>{std::string(bridge::PAGE_MARKER_SCRIPT)});
  }
}

// The marker's property is not configurable, so a second definition in the same document would
// throw: between the window's own scripts and those every page gets, it must come exactly once.
TEST(MainWindowOptions, TheMarkerIsDefinedOncePerDocument) {
  auto context = bridge::AppContext::create(
      {"https://app.zentik.test", "https://updates.zentik.test/desktop/latest.json", ""},
      [] { return Result<bridge::Icon>(bridge::Icon{}); }, [](std::string_view) {});
  ASSERT_TRUE(context) << context.error().message;
  PageBridge page_bridge(page_bridge_settings(*context, "k8U#7<yM.kp0J^6(F]wQ"));

  // Joins the two sources a document gets its scripts from: those the bridge gives every page,
  // then the window's own.
  std::vector<std::string> scripts = page_bridge.page_scripts("main");
  const auto window = main_window_options(parse("https://app.zentik.test"), false);
  scripts.insert(scripts.end(), window.init_scripts.begin(), window.init_scripts.end());

  int definitions = 0;
  for (const auto& script : scripts) {
    // Counts scripts that contain the quoted property name, not occurrences, so two definitions
    // inside one script would count once.
    if (script.find("'zentikDesktop'") != std::string::npos) ++definitions;
  }
  EXPECT_EQ(definitions, 1);
  // The window's own scripts were appended last, so the single definition must be the one from
  // main_window_options, not one from the bridge.
  EXPECT_EQ(scripts.back(), bridge::PAGE_MARKER_SCRIPT);
}

TEST(BuildMainWindow, CreatesTheWindowByItsLabelVisibleUnlessAutostarted) {
  for (const bool autostart : {false, true}) {
    RecordingApp app;
    auto window = build_main_window(app, parse("https://app.zentik.test/auth/callback#x"),
                                    parse("https://app.zentik.test"), autostart);
    ASSERT_TRUE(window) << window.error().message;
    // The app must hand out the very window that was built, since later code finds it by this
    // label.
    EXPECT_EQ(app.get_window("main"), *window);
    auto* recorded = static_cast<testing::RecordingWindow*>(window->get());
    EXPECT_EQ(recorded->address, "https://app.zentik.test/auth/callback#x");
    EXPECT_EQ(recorded->visible, !autostart);

    // There is one main window; a second cannot be built beside it.
    EXPECT_FALSE(build_main_window(app, parse("https://app.zentik.test"),
                                   parse("https://app.zentik.test"), autostart));
  }
}

TEST(MainWindowEventRule, ACloseRequestOnMainHidesItAndNothingElseIsTouched) {
  RecordingApp app;
  auto main = app.add_window("main", "https://app.zentik.test/");
  // The label "mainly" begins with "main", so a rule that compared only the prefix would wrongly
  // hide this window too.
  auto other = app.add_window("mainly", "https://app.zentik.test/");
  ASSERT_TRUE(main && other);
  main->requests.clear();
  other->requests.clear();

  // The rule takes the event by reference and marks it in place, so the variant is read again
  // afterwards to see whether the close was prevented.
  shell::WindowEvent close = shell::CloseRequested{};
  main_window_event_rule(*main, close);
  EXPECT_TRUE(std::get<shell::CloseRequested>(close).close_prevented());
  EXPECT_EQ(main->requests, std::vector<std::string>{"hide"});
  EXPECT_FALSE(main->visible);

  shell::WindowEvent other_close = shell::CloseRequested{};
  main_window_event_rule(*other, other_close);
  // The close of another window stays unprevented, so it may go ahead.
  EXPECT_FALSE(std::get<shell::CloseRequested>(other_close).close_prevented());

  shell::WindowEvent focus = shell::Focused{true};
  main_window_event_rule(*main, focus);
  EXPECT_TRUE(other->requests.empty());
  // Still the single "hide" from the close above: the focus event added no request.
  EXPECT_EQ(main->requests, std::vector<std::string>{"hide"});
}

TEST(MainWindowEventRule, AClosedMainWindowLivesOnAndComesBack) {
  RecordingApp app;
  app.add_window("main", "https://app.zentik.test/");
  auto window = app.get_window("main");
  // What the shell does with the rule in place: the close is the window's own request.
  shell::WindowEvent event = shell::CloseRequested{};
  main_window_event_rule(*window, event);
  EXPECT_FALSE(window->is_destroyed());

  // Works only because the rule hid the window instead of letting it be destroyed; the app still
  // finds it under "main".
  show_main_window(app);
  EXPECT_EQ(window->is_visible(), true);
}

TEST(ShowMainWindow, ShowsRestoresAndFocusesInThatOrder) {
  RecordingApp app;
  // Starts both hidden and minimized, so each of the steps has something to undo.
  auto window = app.add_window("main", "https://app.zentik.test/", /*visible=*/false);
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->minimize());
  window->requests.clear();

  show_main_window(app);
  // The order matters as well as the set: focus comes last, once the window is shown and restored.
  EXPECT_EQ(window->requests, (std::vector<std::string>{"show", "unminimize", "focus"}));
  EXPECT_TRUE(window->visible);
  EXPECT_FALSE(window->minimized);
  EXPECT_TRUE(window->focused);
}

TEST(ShowMainWindow, WithoutAMainWindowDoesNothing) {
  RecordingApp app;
  // A hidden window under another label shows that there is no fallback to whichever window
  // exists.
  auto other = app.add_window("other", "https://app.zentik.test/", /*visible=*/false);
  ASSERT_TRUE(other);
  other->requests.clear();
  show_main_window(app);
  EXPECT_TRUE(other->requests.empty());
}

}  // namespace
}  // namespace zentik::app
