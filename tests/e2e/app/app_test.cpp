// The program itself, built with a loopback APP_URL, in a private desktop (xrun): how it starts
// (at APP_URL, 1200 × 800, hidden with "--autostart", a second copy handing over before any
// display is opened), the page marker, the six window commands over the private scheme and over
// the message channel, refused calls, calls with a wrong key or from another origin's frame,
// and dragging by the page's own title bar. Pages report to the test's server; the window is
// read through X11.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/app/app_harness.hpp"

#include "tests/e2e/support/x11.hpp"

namespace zentik::e2e::app {
namespace {

class ProgramTest : public ::testing::Test {
 protected:
  // Serves `index` at APP_URL, starts the program and waits for its page; the page's id.
  std::string start(const std::string& index, std::vector<std::string> arguments = {}) {
    server_ = std::make_unique<AppServer>(index);
    EXPECT_TRUE(server_->ok()) << "the test server could not listen on " << AppServer::origin();
    program_ =
        std::make_unique<Program>(folders_, Program::Options{std::move(arguments), true, {}});
    EXPECT_TRUE(program_->started());
    auto ready = server_->wait_ready();
    EXPECT_TRUE(ready) << "the page did not load";
    if (!ready) return {};
    ready_ = *ready;
    return ready_.value("page", "");
  }

  void TearDown() override {
    if (HasFailure() && program_) {
      std::fprintf(stderr, "--- the program's output ---\n%s\n", program_->error_output().c_str());
    }
  }

  json invoke(const std::string& cmd, json payload = json::object()) {
    return server_->invoke(page_, cmd, std::move(payload));
  }
  json eval(const std::string& code) { return server_->eval(page_, code); }

  // The answer `value` for `cmd`, once the page gives it within the patience of the test: the
  // window system carries out some requests after the call has returned.
  bool answers(const std::string& cmd, const json& value) {
    return wait_until([&] {
      auto answer = invoke(cmd);
      return answer.value("ok", false) && answer["value"] == value;
    });
  }

  UserFolders folders_;
  std::chrono::steady_clock::duration checked_after_{};
  std::unique_ptr<AppServer> server_;
  std::unique_ptr<Program> program_;
  std::string page_;
  json ready_;
};

// --- Starting ---

TEST_F(ProgramTest, StartsAtAppUrlInAWindowOf1200By800) {
  page_ = start("harness.html");
  EXPECT_EQ(ready_.value("href", ""), AppServer::origin() + "/");
  ASSERT_TRUE(wait_until([] { return shown(main_window()); }));
  const auto window = main_window();
  EXPECT_EQ(window->width, 1200);
  EXPECT_EQ(window->height, 800);
}

struct AutostartCase {
  const char* name;
  std::vector<std::string> arguments;
  bool hidden;
};

void PrintTo(const AutostartCase& test, std::ostream* out) {
  *out << test.name;
}

class AutostartTest : public ProgramTest, public ::testing::WithParamInterface<AutostartCase> {};

TEST_P(AutostartTest, OnlyTheExactArgumentStartsHidden) {
  page_ = start("harness.html", GetParam().arguments);
  ASSERT_FALSE(page_.empty());
  if (GetParam().hidden) {
    // The page has loaded, so the window exists; give the window system time to show it, which
    // it must not.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(shown(main_window()));
  } else {
    EXPECT_TRUE(wait_until([] { return shown(main_window()); }));
  }
}

INSTANTIATE_TEST_SUITE_P(Arguments, AutostartTest,
                         ::testing::Values(AutostartCase{"Exact", {"--autostart"}, true},
                                           AutostartCase{
                                               "AmongOthers", {"--verbose", "--autostart"}, true},
                                           AutostartCase{"None", {}, false},
                                           AutostartCase{"OtherCase", {"--Autostart"}, false},
                                           AutostartCase{"WithValue", {"--autostart=1"}, false},
                                           AutostartCase{"SingleDash", {"-autostart"}, false},
                                           AutostartCase{"TrailingSpace", {"--autostart "}, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ProgramTest, ASecondCopyHandsOverWithoutADisplayAndTheFirstComesForward) {
  page_ = start("harness.html", {"--autostart"});
  ASSERT_FALSE(page_.empty());
  ASSERT_FALSE(shown(main_window()));

  // Without a display the second copy could not even start GTK: it decides before.
  Program second(folders_, Program::Options{{}, /*with_display=*/false, {}});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(), 0) << second.error_output();
  EXPECT_TRUE(wait_until([] { return shown(main_window()); }));
  EXPECT_TRUE(program_->running());
}

// The update loop's first check comes 5 s after the start; this build's manifest address is
// plain http, which the check refuses with a line on stderr. Run as an AppImage (APPIMAGE names
// the program file itself) the program checks; run from the build it never does, so that it
// never downloads an update its quit could not install.
TEST_F(ProgramTest, OnlyAnAppImageLooksForUpdates) {
  constexpr const char* kCheckFailed = "update check failed: ";
  {
    server_ = std::make_unique<AppServer>("harness.html");
    ASSERT_TRUE(server_->ok());
    const auto started = std::chrono::steady_clock::now();
    Program appimage(folders_, Program::Options{.arguments = {},
                                                .with_display = true,
                                                .environment = {{"APPIMAGE", ZENTIK_E2E_PROGRAM},
                                                                {"APPDIR", ""}}});
    ASSERT_TRUE(server_->wait_ready());
    ASSERT_TRUE(wait_until([&] {
      return appimage.error_output().find(kCheckFailed) != std::string::npos;
    })) << appimage.error_output();
    checked_after_ = std::chrono::steady_clock::now() - started;
  }
  server_.reset();
  page_ = start("harness.html", {});
  ASSERT_FALSE(page_.empty());
  // As long again as the AppImage took to check, and as long once more: no check.
  std::this_thread::sleep_for(2 * checked_after_);
  EXPECT_TRUE(program_->running());
  EXPECT_EQ(program_->error_output().find(kCheckFailed), std::string::npos)
      << program_->error_output();
}

// The window the window manager has focused.
unsigned long active_window() {
  std::string line = capture_tool("xprop -root -notype _NET_ACTIVE_WINDOW");
  const auto hash = line.find('#');
  return hash == std::string::npos ? 0 : std::stoul(line.substr(hash + 1), nullptr, 16);
}

// Another program's window, which the user clicked last; it ends with the test.
class OtherWindow {
 public:
  OtherWindow() {
    const std::string command = "xmessage -name zentik-other -geometry 400x200+600+300 other";
    pid_ = spawn_tool(command);
  }
  ~OtherWindow() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  unsigned long id() const {
    const std::string found =
        capture_tool("xdotool search --sync --limit 1 --classname zentik-other");
    return found.empty() ? 0 : std::stoul(found);
  }

 private:
  pid_t pid_ = -1;
};

// openbox keeps a window that asks for the focus behind the window the user used last, unless
// the request carries a user action later than that: the launch's startup-notification id does.
TEST_F(ProgramTest, ASecondLaunchComesForwardWithItsStartupId) {
  page_ = start("harness.html");
  ASSERT_TRUE(wait_until([] { return shown(main_window()); }));
  const unsigned long ours = main_window()->id;

  OtherWindow other;
  const unsigned long theirs = other.id();
  ASSERT_NE(theirs, 0u);
  ASSERT_TRUE(run_tool("xdotool mousemove 800 350 click 1"));
  ASSERT_TRUE(wait_until([&] { return active_window() == theirs; }));

  // The launch the user made after that click, with the time of it in its id.
  const std::string id = "zentik-launch-1_TIME" + std::to_string(x_server_time());
  Program second(folders_, Program::Options{.arguments = {},
                                            .with_display = true,
                                            .environment = {{"DESKTOP_STARTUP_ID", id}}});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(), 0) << second.error_output();
  EXPECT_TRUE(wait_until([&] { return active_window() == ours; }))
      << "active: " << active_window() << ", ours: " << ours;
}

TEST_F(ProgramTest, ClosingTheWindowHidesItAndTheProgramLivesOn) {
  page_ = start("harness.html");
  ASSERT_TRUE(wait_until([] { return shown(main_window()); }));
  const auto window = main_window();
  // Alt+F4 is the window manager's key: it closes the window the manager holds active, so it
  // must not go out before the activation has happened. `xdotool windowactivate --sync` does
  // not promise that: it also reports success when it stops waiting without the window having
  // become active (at once, for instance, when it cannot read the window's desktop yet), and a
  // key sent then closes nothing. So the test waits, with its own patience, for what the key
  // needs: the window active and the input focus on it.
  ASSERT_TRUE(run_tool("xdotool windowactivate " + std::to_string(window->id)));
  ASSERT_TRUE(wait_until([&] { return has_keyboard(*window); }))
      << "the window never got the keyboard";

  ASSERT_TRUE(run_tool("xdotool key alt+F4"));
  EXPECT_TRUE(wait_until([] { return !shown(main_window()); }));
  EXPECT_TRUE(program_->running());
  // The page lives on in the hidden window.
  EXPECT_EQ(invoke("plugin:window|is_maximized")["value"], false);
}

// --- The page marker ---

void expect_marker_before_first_script(const json& first) {
  EXPECT_EQ(first.value("type", ""), "object");
  EXPECT_EQ(first["writable"], false);
  EXPECT_EQ(first["enumerable"], false);
  EXPECT_EQ(first["configurable"], false);
  EXPECT_EQ(first["frozen"], true);
  EXPECT_EQ(first["keys"], json::array({"version", "frame"}));
  EXPECT_EQ(first["version"], "0.0.1");
  EXPECT_EQ(first["frame"], "windows");
  // The page can neither replace, delete nor redefine it.
  EXPECT_EQ(first["deleted"], false);
  EXPECT_EQ(first["strictAssignment"], "TypeError");
  EXPECT_EQ(first["redefine"], "TypeError");
  EXPECT_EQ(first["after"], "unchanged");
  EXPECT_EQ(first["versionAfter"], "0.0.1");
}

TEST_F(ProgramTest, TheMarkerIsThereBeforeThePagesFirstScriptAndCannotBeChanged) {
  page_ = start("marker.html");
  ASSERT_FALSE(page_.empty());
  expect_marker_before_first_script(ready_["first"]);
}

TEST_F(ProgramTest, TheMarkerSurvivesReloadsAndRedirects) {
  page_ = start("marker.html");
  ASSERT_FALSE(page_.empty());

  ASSERT_TRUE(eval("setTimeout(() => location.reload()); return null;")["ok"]);
  auto reloaded = server_->wait_ready(page_);
  ASSERT_TRUE(reloaded);
  expect_marker_before_first_script((*reloaded)["first"]);
  page_ = reloaded->value("page", "");

  ASSERT_TRUE(
      eval("setTimeout(() => { location.href = '/redirect?to=' + "
           "encodeURIComponent('/marker.html?via=redirect'); }); return null;")["ok"]);
  auto redirected = server_->wait_report([&](const json& report) {
    return report.value("kind", "") == "ready" &&
           report.value("href", "").ends_with("/marker.html?via=redirect");
  });
  ASSERT_TRUE(redirected);
  expect_marker_before_first_script((*redirected)["first"]);
}

TEST_F(ProgramTest, FramesGetNeitherTheMarkerNorTheBridge) {
  page_ = start("marker.html");
  ASSERT_FALSE(page_.empty());
  for (const std::string& origin :
       {AppServer::origin(), "http://localhost:" + std::to_string(ZENTIK_E2E_APP_PORT)}) {
    auto frame = server_->wait_report([&](const json& report) {
      return report.value("kind", "") == "frame" && report.value("origin", "") == origin;
    });
    ASSERT_TRUE(frame) << "no report from the frame of " << origin;
    EXPECT_EQ((*frame)["inFrame"], true);
    EXPECT_EQ((*frame)["marker"], "undefined") << origin;
    EXPECT_EQ((*frame)["bridge"], "undefined") << origin;
  }
}

// --- Pop-ups ---

// A pop-up of the page's own origin is allowed, and is the engine's: looked into from its opener,
// it has neither the marker nor any of the bridge (no scripts, no channel, no key).
TEST_F(ProgramTest, AnAllowedPopUpGetsNothingOfTheWindows) {
  page_ = start("harness.html");
  ASSERT_FALSE(page_.empty());
  const json inside = eval(R"(
    const popup = window.open('/plain.html?popup');
    if (!popup) return 'no pop-up';
    await new Promise((resolve) => {
      const check = () => {
        try {
          if (popup.location.href.endsWith('?popup') && popup.document.readyState === 'complete') {
            return resolve();
          }
        } catch (error) {}
        setTimeout(check, 50);
      };
      check();
    });
    const seen = {};
    for (const name of ['zentikDesktop', 'isVelto', '__VELTO_INTERNALS__', 'ipc',
                        '__VELTO_EVENT_PLUGIN_INTERNALS__']) {
      seen[name] = typeof popup[name];
    }
    popup.close();
    return seen;)");
  ASSERT_EQ(inside["ok"], true) << inside;
  for (const char* name : {"zentikDesktop", "isVelto", "__VELTO_INTERNALS__", "ipc",
                           "__VELTO_EVENT_PLUGIN_INTERNALS__"}) {
    EXPECT_EQ(inside["value"][name], "undefined") << name << ": " << inside;
  }
  // The window itself keeps all of it.
  EXPECT_EQ(eval("return [typeof window.zentikDesktop, typeof window.ipc];")["value"],
            json::array({"object", "object"}));
}

// --- The window commands, on both roads ---

struct Road {
  const char* name;
  const char* page;
  bool over_scheme;
};

void PrintTo(const Road& road, std::ostream* out) {
  *out << road.name;
}

class RoadTest : public ProgramTest, public ::testing::WithParamInterface<Road> {
 protected:
  void SetUp() override {
    page_ = start(GetParam().page);
    ASSERT_FALSE(page_.empty());
    ASSERT_TRUE(wait_until([] { return shown(main_window()); }));
  }

  // Every call so far took the road of this page: the private scheme (the call script never
  // gave it up), or the message channel after the one failed try of the scheme. The page sees
  // no more of the calls than that: the bridge keeps its fetch and channel to itself.
  void expect_calls_took_the_road() {
    const json seen = eval("return window.__harness;")["value"];
    EXPECT_EQ(seen.value("fallbacks", -1), GetParam().over_scheme ? 0 : 1) << seen;
  }
};

TEST_P(RoadTest, TheWindowCommandsWork) {
  auto answer = invoke("plugin:window|is_maximized");
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["value"], false);

  for (const char* toggle :
       {"plugin:window|toggle_maximize", "plugin:window|internal_toggle_maximize"}) {
    answer = invoke(toggle);
    EXPECT_EQ(answer["ok"], true) << toggle << ": " << answer;
    EXPECT_EQ(answer["value"], nullptr) << toggle;
    EXPECT_TRUE(wait_until([] { return main_window() && main_window()->maximized(); })) << toggle;
    EXPECT_TRUE(answers("plugin:window|is_maximized", true)) << toggle;
    EXPECT_EQ(invoke(toggle)["ok"], true);
    EXPECT_TRUE(wait_until([] { return main_window() && !main_window()->maximized(); })) << toggle;
    EXPECT_TRUE(answers("plugin:window|is_maximized", false)) << toggle;
  }

  // No button is held down, so there is nothing to drag with.
  answer = invoke("plugin:window|start_dragging");
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"], "no mouse button is held down on the window");

  answer = invoke("plugin:window|minimize");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["value"], nullptr);
  EXPECT_TRUE(wait_until([] { return main_window() && main_window()->minimized(); }));

  // Closing, even minimised, hides the window; the program and its page live on.
  answer = invoke("plugin:window|close", {{"label", "main"}});
  EXPECT_EQ(answer["ok"], true);
  EXPECT_TRUE(wait_until([] { return !main_window(); }));
  EXPECT_TRUE(program_->running());
  EXPECT_EQ(invoke("plugin:window|is_maximized")["ok"], true);

  expect_calls_took_the_road();
}

struct Refusal {
  const char* cmd;
  json payload;
  const char* error;
};

TEST_P(RoadTest, RefusedCallsAreAnsweredWithTheirReason) {
  const std::vector<Refusal> refusals{
      {"plugin:event|listen",
       {{"event", "deep-link://new-url"}, {"target", {{"kind", "Any"}}}, {"handler", 1}},
       "Command plugin:event|listen not allowed by ACL"},
      {"plugin:opener|open_url",
       {{"url", "https://example.com/"}},
       "Command plugin:opener|open_url not allowed by ACL"},
      {"plugin:updater|check", json::object(), "Command plugin:updater|check not allowed by ACL"},
      {"plugin:deep-link|get_current", json::object(),
       "Command plugin:deep-link|get_current not allowed by ACL"},
      {"plugin:autostart|is_enabled", json::object(),
       "Command plugin:autostart|is_enabled not allowed by ACL"},
      {"plugin:window-state|save_window_state",
       {{"flags", 39}},
       "Command plugin:window-state|save_window_state not allowed by ACL"},
      {"plugin:window", json::object(), "Command plugin:window not allowed by ACL"},
      {"plugin:window|Minimize", json::object(),
       "Command plugin:window|Minimize not allowed by ACL"},
      {"PLUGIN:window|minimize", json::object(), "Command PLUGIN:window|minimize not found"},
      {"x", json::object(), "Command x not found"},
      {"plugin:window|close", {{"label", "nope"}}, "window not found"},
  };
  for (const auto& refusal : refusals) {
    const auto answer = invoke(refusal.cmd, refusal.payload);
    EXPECT_EQ(answer["ok"], false) << refusal.cmd;
    EXPECT_EQ(answer["error"], refusal.error) << refusal.cmd;
  }
  EXPECT_TRUE(shown(main_window()));
  expect_calls_took_the_road();
}

// The page's own title bar: the drag-region script calls start_dragging on a press and
// internal_toggle_maximize on a second one.
TEST_P(RoadTest, PressingTheDragRegionMovesTheWindowAndADoublePressMaximizesIt) {
  const std::string id = std::to_string(main_window()->id);
  ASSERT_TRUE(run_tool("xdotool windowmove --sync " + id + " 100 100"));
  ASSERT_TRUE(wait_until([] { return main_window()->x == 100 && main_window()->y == 100; }));
  std::this_thread::sleep_for(300ms);  // the page paints, so that it receives the pointer

  // Inside the bar (the top 120 pixels of the page), away from its button.
  ASSERT_TRUE(run_tool("xdotool mousemove 700 160 mousedown 1"));
  ASSERT_TRUE(wait_until([&] { return eval("return window.__harness.presses;")["value"] == 1; }));
  // The page cannot watch the bridge's call; the window system has had it long before the
  // page could tell the test of the press.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(run_tool("xdotool mousemove 750 200"));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(run_tool("xdotool mousemove 820 240 mouseup 1"));
  EXPECT_TRUE(wait_until([] { return main_window()->x == 220 && main_window()->y == 180; }))
      << "window at " << main_window()->x << "," << main_window()->y;

  // Two presses in quick succession: the title bar's maximise.
  ASSERT_TRUE(run_tool("xdotool mousemove 900 260 click --repeat 2 --delay 80 1"));
  EXPECT_TRUE(wait_until([] { return main_window() && main_window()->maximized(); }));
}

INSTANTIATE_TEST_SUITE_P(Roads, RoadTest,
                         ::testing::Values(Road{"Scheme", "harness.html", true},
                                           Road{"Message", "harness_message.html", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- The key stays the bridge's ---

class KeyTest : public ProgramTest, public ::testing::WithParamInterface<Road> {};

// The page's first script wraps fetch, Headers, JSON, the Function methods and getters on
// Object.prototype, and tries to put a channel of its own in place of `window.ipc`; then it makes
// calls on its road. The calls work, none of the wrappers is ever handed the key, and the
// channel stays the engine's.
TEST_P(KeyTest, WrappingWhatTheBridgeUsesRevealsNothing) {
  page_ = start(GetParam().page);
  ASSERT_FALSE(page_.empty());
  for (int i = 0; i < 3; ++i) {
    auto answer = invoke("plugin:window|is_maximized");
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["value"], false);
  }
  EXPECT_EQ(eval("return window.__harness.fallbacks;")["value"], GetParam().over_scheme ? 0 : 1);

  const json wrapped = eval("return window.__wrapped;")["value"];
  EXPECT_GT(wrapped["texts"].size(), 0u) << "the wrappers saw nothing at all";
  for (const auto& text : wrapped["texts"]) {
    EXPECT_EQ(text.get<std::string>().find(kKnownInvokeKey), std::string::npos) << text;
  }
  const json& ipc = wrapped["ipc"];
  EXPECT_EQ(ipc["assign"], "TypeError") << ipc;
  EXPECT_EQ(ipc["define"], "TypeError") << ipc;
  EXPECT_EQ(ipc["delete"], "TypeError") << ipc;
  EXPECT_EQ(ipc["postMessage"], "TypeError") << ipc;
  EXPECT_EQ(ipc["same"], true) << ipc;
}

INSTANTIATE_TEST_SUITE_P(Roads, KeyTest,
                         ::testing::Values(Road{"Scheme", "wrapped.html", true},
                                           Road{"Message", "wrapped_message.html", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Calls the program must not take ---

constexpr const char* kWrongKey = "wrong-key-wrong-key-";

TEST_F(ProgramTest, ACallWithAWrongKeyGetsNoAnswerAndTheLogKeepsTheKeySecret) {
  page_ = start("harness.html");
  ASSERT_TRUE(wait_until([] { return shown(main_window()); }));
  ASSERT_EQ(invoke("plugin:window|is_maximized")["ok"], true);
  const std::string key = eval("return window.__harness.invokeKey;")["value"];
  ASSERT_EQ(key.size(), 20u);

  const auto over_scheme = eval(std::string(R"(
    const answer = fetch('ipc://localhost/' + encodeURIComponent('plugin:window|minimize'), {
      method: 'POST', body: '{}',
      headers: { 'Content-Type': 'application/json', 'Velto-Callback': '1', 'Velto-Error': '2',
                 'Velto-Invoke-Key': ')") +
                                kWrongKey + R"(' },
    }).then((response) => 'answered ' + response.status, (error) => 'failed ' + error);
    const nothing = new Promise((resolve) => setTimeout(() => resolve('no answer'), 2000));
    return Promise.race([answer, nothing]);)");
  EXPECT_EQ(over_scheme["value"], "no answer") << over_scheme;

  const auto over_channel = eval(std::string(R"(
    let answered = null;
    const internals = window.__VELTO_INTERNALS__;
    const ok = internals.transformCallback((value) => { answered = 'ok'; }, true);
    const error = internals.transformCallback((value) => { answered = 'error ' + value; }, true);
    window.ipc.postMessage(JSON.stringify({ cmd: 'plugin:window|minimize', callback: ok, error,
      payload: {}, options: {}, __VELTO_INVOKE_KEY__: ')") +
                                 kWrongKey + R"(' }));
    await new Promise((resolve) => setTimeout(resolve, 2000));
    return answered;)");
  EXPECT_EQ(over_channel["ok"], true) << over_channel;
  EXPECT_EQ(over_channel["value"], nullptr) << over_channel;

  EXPECT_TRUE(shown(main_window()));
  const std::string log = program_->error_output();
  std::size_t lines = 0;
  for (std::size_t at = log.find("__VELTO_INVOKE_KEY__"); at != std::string::npos;
       at = log.find("__VELTO_INVOKE_KEY__", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_NE(log.find(kWrongKey), std::string::npos) << log;
  EXPECT_EQ(log.find(key), std::string::npos) << "the log holds the program's key:\n" << log;

  // The log file a user may send has both lines, stamped, and neither the key sent nor the
  // program's.
  const std::string file =
      test_support::read_text(folders_.root() / "state" / "com.zentik.desktop" / "zentik.log");
  std::size_t file_lines = 0;
  for (std::size_t at = file.find("Z __VELTO_INVOKE_KEY__ did not match"); at != std::string::npos;
       at = file.find("Z __VELTO_INVOKE_KEY__ did not match", at + 1)) {
    ++file_lines;
  }
  EXPECT_EQ(file_lines, 2u) << file;
  EXPECT_EQ(file.find(kWrongKey), std::string::npos) << file;
  EXPECT_EQ(file.find(key), std::string::npos) << file;
}

TEST_F(ProgramTest, AFrameOfAnotherOriginIsNotTakenForThePage) {
  page_ = start("frames.html");
  ASSERT_TRUE(server_->wait_report(
      [](const json& report) { return report.value("kind", "") == "frame-ready"; }));
  ASSERT_TRUE(wait_until([] { return shown(main_window()); }));
  ASSERT_EQ(invoke("plugin:window|is_maximized")["ok"], true);

  // The frame gets everything a call needs, the program's key included, from the top page.
  auto hand_to_frame = [&](const std::string& road, const std::string& key_expression) {
    return eval(
        "document.querySelector('iframe').contentWindow.postMessage({ cmd: "
        "'plugin:window|minimize', key: " +
        key_expression + ", road: '" + road + "' }, '*'); return null;");
  };
  auto frame_invoke = [&](const std::string& road) {
    return server_->wait_report([&](const json& report) {
      return report.value("kind", "") == "frame-call" && report.value("road", "") == road;
    });
  };

  ASSERT_EQ(hand_to_frame("scheme", "window.__harness.invokeKey")["ok"], true);
  auto answered = frame_invoke("scheme");
  ASSERT_TRUE(answered);
  EXPECT_EQ((*answered)["status"], 200) << *answered;
  EXPECT_EQ((*answered)["response"], "error") << *answered;
  EXPECT_EQ((*answered)["body"], "\"Command plugin:window|minimize not allowed by ACL\"");

  // Over the channel the frame's calls reach the bridge (a wrong key is logged), and with the
  // right key its call is judged by the frame's own origin: refused, and nothing happens.
  ASSERT_EQ(hand_to_frame("message", std::string("'") + kWrongKey + "'")["ok"], true);
  EXPECT_TRUE(
      wait_until([&] { return program_->error_output().find(kWrongKey) != std::string::npos; }));
  ASSERT_EQ(hand_to_frame("message", "window.__harness.invokeKey")["ok"], true);
  ASSERT_TRUE(wait_until([&] { return server_->reports_of("frame-call").size() == 3; }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(shown(main_window()));

  // The same call from the page itself is the page's, and is carried out.
  EXPECT_EQ(invoke("plugin:window|minimize")["ok"], true);
  EXPECT_TRUE(wait_until([] { return main_window() && main_window()->minimized(); }));
}

}  // namespace
}  // namespace zentik::e2e::app
