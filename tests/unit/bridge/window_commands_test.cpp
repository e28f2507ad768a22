/*
 * Runs the window commands against fake windows instead of a real window system. Each run() builds
 * the command table from the fakes' lookup, picks a handler by name and calls it as window "main"
 * would. The handlers act on the FakeWindows held by the fixture, so tests read the effect from
 * windows.main or windows.other and the reply from the returned Body. GoogleTest builds a new
 * fixture for each test, but within one test the state carries over from call to call.
 */
#include "bridge/window_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/unit/bridge/fakes.hpp"

namespace zentik::bridge {
namespace {

using testing::FakePage;
using testing::FakeWindow;
using testing::FakeWindows;

class WindowCommands : public ::testing::Test {
 protected:
  Result<Body> run(std::string_view command, json::Value args = json::Value::object()) {
    for (auto& [name, handler] : window_commands(windows.lookup())) {
      if (name == command) {
        // Moving args inside the loop is fine because this branch returns at once, so it happens
        // no more than once.
        const Body body = std::move(args);
        const CommandCall call{name, body, headers, "main", "main", page};
        return handler(call);
      }
    }
    // The failure is recorded here as well as returned, so a misspelt command also fails a test
    // that expects an error.
    ADD_FAILURE() << "no command " << command;
    return fail("no such command");
  }

  FakeWindows windows;
  Headers headers;
  PageRef page = std::make_shared<FakePage>();
};

TEST_F(WindowCommands, AreTheSix) {
  std::vector<std::string> names;
  for (auto& [name, handler] : window_commands(windows.lookup())) names.push_back(name);
  // Comparing vectors checks the order too, which is alphabetical.
  EXPECT_EQ(names, (std::vector<std::string>{"close", "internal_toggle_maximize", "is_maximized",
                                             "minimize", "start_dragging", "toggle_maximize"}));
}

TEST_F(WindowCommands, ActOnTheCallingWindow) {
  EXPECT_EQ(std::get<json::Value>(*run("minimize")), json::Value());
  EXPECT_TRUE(windows.main->minimized);
  EXPECT_EQ(std::get<json::Value>(*run("close")), json::Value());
  EXPECT_EQ(windows.main->close_requests, 1);
  EXPECT_EQ(std::get<json::Value>(*run("start_dragging")), json::Value());
  EXPECT_EQ(windows.main->drags, 1);
  EXPECT_FALSE(windows.other->minimized);
}

TEST_F(WindowCommands, ToggleMaximizeFlipsIsMaximized) {
  EXPECT_EQ(std::get<json::Value>(*run("is_maximized")), json::Value(false));
  ASSERT_TRUE(run("toggle_maximize"));
  EXPECT_EQ(std::get<json::Value>(*run("is_maximized")), json::Value(true));
  ASSERT_TRUE(run("toggle_maximize"));
  EXPECT_EQ(std::get<json::Value>(*run("is_maximized")), json::Value(false));
}

struct InternalToggleCase {
  bool resizable;
  bool maximizable;
  bool maximized_before;
  bool maximized_after;
};

class InternalToggle : public WindowCommands,
                       public ::testing::WithParamInterface<InternalToggleCase> {};

TEST_P(InternalToggle, HonoursResizableAndMaximizable) {
  const InternalToggleCase& c = GetParam();
  windows.main->resizable = c.resizable;
  windows.main->maximizable = c.maximizable;
  windows.main->maximized = c.maximized_before;
  auto result = run("internal_toggle_maximize");
  // A toggle that is not permitted still succeeds with the same plain reply; only the window's
  // state tells the cases apart.
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(std::get<json::Value>(*result), json::Value());
  EXPECT_EQ(windows.main->maximized, c.maximized_after);
}

// With both flags set the state flips. Without resizable it stays as it was, maximized or not.
// Without maximizable a plain window stays plain, yet a maximized one is still restored (last
// row). So resizable governs both directions and maximizable only the way up.
INSTANTIATE_TEST_SUITE_P(States, InternalToggle,
                         ::testing::Values(InternalToggleCase{true, true, false, true},
                                           InternalToggleCase{true, true, true, false},
                                           InternalToggleCase{false, true, false, false},
                                           InternalToggleCase{false, true, true, true},
                                           InternalToggleCase{true, false, false, false},
                                           InternalToggleCase{true, false, true, false}));

TEST_F(WindowCommands, TakeAnOptionalLabel) {
  ASSERT_TRUE(run("minimize", {{"label", "other"}}));
  EXPECT_TRUE(windows.other->minimized);
  EXPECT_FALSE(windows.main->minimized);
  // A null label counts as no label, so the command falls back to the calling window, which the
  // line above showed untouched until now.
  ASSERT_TRUE(run("minimize", {{"label", nullptr}}));
  EXPECT_TRUE(windows.main->minimized);
}

TEST_F(WindowCommands, FailForAnUnknownLabel) {
  for (std::string_view command : {"close", "internal_toggle_maximize", "is_maximized", "minimize",
                                   "start_dragging", "toggle_maximize"}) {
    auto result = run(command, {{"label", "nowhere"}});
    ASSERT_FALSE(result) << command;
    EXPECT_EQ(result.error().message, "window not found");
  }
  // The loop included close, so zero shows that an unknown label does not fall back to the calling
  // window.
  EXPECT_EQ(windows.main->close_requests, 0);
}

TEST_F(WindowCommands, RejectArgumentsOfTheWrongShape) {
  EXPECT_EQ(run("close", {{"label", 5}}).error().message,
            "invalid args `label` for command `close`: invalid type: integer `5`, expected a "
            "string");
  // A body that is no object at all is reported under `label` too, with the shape it should have
  // had.
  EXPECT_EQ(run("close", json::Value::array()).error().message,
            "invalid args `label` for command `close`: invalid type: array, expected an object of "
            "arguments");
}

TEST_F(WindowCommands, PassOnTheWindowSystemsFailure) {
  windows.main->broken = true;
  // The whole message is compared, so the window's error must come through without any added
  // prefix.
  EXPECT_EQ(run("minimize").error().message, "the window system said no");
}

}  // namespace
}  // namespace zentik::bridge
