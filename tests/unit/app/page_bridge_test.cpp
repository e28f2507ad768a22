/*
 * Drives the bridge between a page and its window from both entrances: a command goes in as a
 * scheme request or as a posted message, and its effect is read from the `requests` list of a
 * RecordingWindow. The command tests go through `call`, which plays the part of the page's script
 * and hands back the response, and `header` and `body` take that response apart. The fixture
 * attaches the bridge to the application first and adds the window afterwards.
 */
#include "src/lib/page_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bridge/scripts.hpp"
#include "tests/unit/app/recording_app.hpp"

namespace zentik::app {
namespace {

using testing::RecordingApp;
using testing::RecordingWindow;

// The same key goes into the bridge's settings, the header that `call` sends and the JSON of the
// message test. That JSON takes it unescaped, so it must hold no quote or backslash.
constexpr const char* kKey = "k8U#7<yM.kp0J^6(F]wQ";

bridge::AppContext test_context() {
  return bridge::AppContext::create(
             {"https://app.zentik.test", "https://updates.zentik.test/desktop/latest.json", ""},
             [] { return Result<bridge::Icon>(bridge::Icon{}); }, [](std::string_view) {})
      .value();
}

// Takes the first entry whose name matches exactly, case included. A header that is absent gives
// an empty string, the same as one with an empty value.
std::string header(const shell::SchemeResponse& response, std::string_view name) {
  for (const auto& entry : response.headers) {
    if (entry.name == name) return entry.value;
  }
  return {};
}

// The command key as the page's call script puts it in the path (encodeURIComponent).
std::string path_of(std::string_view cmd) {
  std::string path;
  // Turns "plugin:window|minimize" into "plugin%3Awindow%7Cminimize". Just these two characters
  // are escaped, so a command holding another reserved one would need its own case here.
  for (char c : cmd) {
    if (c == ':') {
      path += "%3A";
    } else if (c == '|') {
      path += "%7C";
    } else {
      path += c;
    }
  }
  return path;
}

std::string body(const shell::SchemeResponse& response) {
  return {response.body.begin(), response.body.end()};
}

// The bridge of this program over recording windows, the way `run` wires it.
class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_bridge_.attach(app_);
    main_ = app_.add_window("main", "https://app.zentik.test/");
    // `add_window` returns null when creation fails; a fatal failure in SetUp keeps the test body
    // from running with a null `main_`.
    ASSERT_TRUE(main_);
    // Drops whatever making the window recorded, so that a test compares the list with the effect
    // of its own commands alone.
    main_->requests.clear();
  }

  shell::SchemeResponse call(const std::string& cmd, const std::string& payload = "{}",
                             const std::string& origin = "https://app.zentik.test") {
    shell::SchemeRequest request;
    request.method = "POST";
    request.uri = "ipc://localhost/" + path_of(cmd);
    request.headers = {{"Content-Type", "application/json"},
                       {"Origin", origin},
                       {"Velto-Callback", "1"},
                       {"Velto-Error", "2"},
                       {"Velto-Invoke-Key", kKey}};
    request.body.assign(payload.begin(), payload.end());
    shell::SchemeResponse answer;
    // Stays 0 if no answer comes, which a check for 200 then catches. The responder writes into
    // this local by reference, so it has to be called before `handle_scheme` returns.
    answer.status = 0;
    page_bridge_.handle_scheme(
        app_.get_window("main"), request,
        [&](shell::SchemeResponse response) { answer = std::move(response); });
    return answer;
  }

  // Members are destroyed in reverse order: the window handle goes first, then the bridge, and
  // last the application it was attached to.
  RecordingApp app_;
  PageBridge page_bridge_{page_bridge_settings(test_context(), kKey)};
  std::shared_ptr<RecordingWindow> main_;
};

TEST_F(PageBridgeTest, EveryWindowGetsTheBridgeScriptsWithItsLabelsAndTheKey) {
  const auto scripts = page_bridge_.page_scripts("main");
  // Fatal, since `back()` below needs at least one script.
  ASSERT_FALSE(scripts.empty());
  bool key_seen = false;
  for (const auto& script : scripts) {
    key_seen = key_seen || script.find(kKey) != std::string::npos;
    EXPECT_NE(script, bridge::PAGE_MARKER_SCRIPT);
  }
  EXPECT_TRUE(key_seen);
  // Looked for with its quotes, as a string in the script, so that a longer word containing main
  // does not count.
  EXPECT_NE(scripts.back().find("\"main\""), std::string::npos) << scripts.back();
  // The engine owns the scheme outright: the page calls "ipc://localhost/".
  EXPECT_TRUE(std::ranges::any_of(scripts, [](const std::string& script) {
    return script.find("\"ipc://localhost/\"") != std::string::npos;
  }));
}

TEST_F(PageBridgeTest, TheWindowCommandsActOnTheShellWindow) {
  struct Case {
    const char* cmd;
    const char* answer;
    std::vector<std::string> requests;
  };
  // Both toggles expect "maximize" because RecordingWindow reports itself as not maximized at all
  // times. `is_maximized` is a question and leaves no request; commands without a result answer
  // JSON null.
  const std::vector<Case> cases{
      {"plugin:window|minimize", "null", {"minimize"}},
      {"plugin:window|toggle_maximize", "null", {"maximize"}},
      {"plugin:window|internal_toggle_maximize", "null", {"maximize"}},
      {"plugin:window|is_maximized", "false", {}},
      {"plugin:window|start_dragging", "null", {"begin_move_drag"}},
  };
  for (const auto& row : cases) {
    // Without this the second row would find "minimize" in front of its own "maximize".
    main_->requests.clear();
    const auto answer = call(row.cmd);
    EXPECT_EQ(answer.status, 200) << row.cmd;
    EXPECT_EQ(header(answer, "Velto-Response"), "ok") << row.cmd << ": " << body(answer);
    EXPECT_EQ(body(answer), row.answer) << row.cmd;
    EXPECT_EQ(main_->requests, row.requests) << row.cmd;
  }
}

TEST_F(PageBridgeTest, CloseIsTheWindowsCloseRequest) {
  bool asked = false;
  main_->on_event([&](shell::Window&, shell::WindowEvent& event) {
    if (auto* close = std::get_if<shell::CloseRequested>(&event)) {
      asked = true;
      // The command has to pass through the event, where a listener can refuse it. An ok answer
      // together with a window that still lives shows that it does not destroy the window
      // directly.
      close->prevent_close();
    }
  });
  const auto answer = call("plugin:window|close");
  EXPECT_EQ(header(answer, "Velto-Response"), "ok") << body(answer);
  EXPECT_TRUE(asked);
  EXPECT_FALSE(main_->is_destroyed());
}

TEST_F(PageBridgeTest, ALabelNamesTheWindowToActOn) {
  auto other = app_.add_window("other", "https://app.zentik.test/");
  ASSERT_TRUE(other);
  other->requests.clear();
  // `call` sends from "main" throughout, so the label in the payload must win over the sending
  // window.
  EXPECT_EQ(header(call("plugin:window|minimize", R"({"label":"other"})"), "Velto-Response"), "ok");
  EXPECT_EQ(other->requests, std::vector<std::string>{"minimize"});
  EXPECT_TRUE(main_->requests.empty());

  const auto missing = call("plugin:window|minimize", R"({"label":"nope"})");
  EXPECT_EQ(header(missing, "Velto-Response"), "error");
  // The error is itself JSON, hence the quotes within the text.
  EXPECT_EQ(body(missing), "\"window not found\"");
}

TEST_F(PageBridgeTest, ARequestFromAViewTheApplicationDoesNotTrackHasNoPage) {
  shell::SchemeRequest request;
  request.method = "POST";
  request.uri = "ipc://localhost/plugin%3Awindow%7Cminimize";
  shell::SchemeResponse answer;
  // The null window stands for the unknown view. The request also lacks the key and the other
  // headers, yet the answer speaks of the view, so that is looked at before them. The body is
  // plain text here, not a JSON string.
  page_bridge_.handle_scheme(nullptr, request,
                             [&](shell::SchemeResponse response) { answer = std::move(response); });
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(body(answer), "failed to acquire webview reference");
}

TEST_F(PageBridgeTest, AMessageIsJudgedByTheFrameThatSentIt) {
  const std::string minimize = std::string(R"({"cmd":"plugin:window|minimize","callback":1,)") +
                               R"("error":2,"payload":{},"__VELTO_INVOKE_KEY__":")" + kKey +
                               R"("})";
  // A frame of another origin is a remote caller that the permissions do not know.
  page_bridge_.handle_message(*main_, {minimize, "https://elsewhere.test/frame.html", false});
  EXPECT_TRUE(main_->requests.empty());

  // Same window, key and command as above; only the frame's address and the flag after it differ,
  // so the refusal came from those.
  page_bridge_.handle_message(*main_, {minimize, "https://app.zentik.test/", true});
  EXPECT_EQ(main_->requests, std::vector<std::string>{"minimize"});
}

}  // namespace
}  // namespace zentik::app
