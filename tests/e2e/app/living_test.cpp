// The program over days, in a private desktop (xrun): started before the hosted application can
// be reached it shows its own page and comes to the app by itself once it can; a web process that
// ends is followed by the app again; the browser keys a desktop app keeps (zoom, print) work and
// those it does not (reload, back, find) do nothing. Real key and wheel events through xdotool.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/app/app_harness.hpp"

namespace zentik::e2e::app {
namespace {

constexpr const char* kUnreachableLine = "could not reach the page, trying again: ";

// The web processes the engine started for the program: its children of that name.
std::vector<pid_t> web_processes_of(pid_t program) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // pid (comm) state ppid ...: comm may hold spaces, so it ends at the last parenthesis.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = text.substr(open + 1, close - open - 1);
    const pid_t parent = static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
    if (parent == program && comm.starts_with("WebKitWebProces")) {
      found.push_back(static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10)));
    }
  }
  return found;
}

class LivingTest : public ::testing::Test {
 protected:
  void start_program(std::vector<std::string> arguments = {}) {
    program_ =
        std::make_unique<Program>(folders_, Program::Options{std::move(arguments), true, {}});
    ASSERT_TRUE(program_->started());
  }

  void serve() {
    server_ = std::make_unique<AppServer>("harness.html");
    ASSERT_TRUE(server_->ok()) << "the test server could not listen on " << AppServer::origin();
  }

  bool wrote(const std::string& text) {
    return wait_until([&] { return program_->error_output().find(text) != std::string::npos; });
  }

  void TearDown() override {
    if (HasFailure() && program_) {
      std::fprintf(stderr, "--- the program's output ---\n%s\n", program_->error_output().c_str());
    }
  }

  json eval(const std::string& code) { return server_->eval(page_, code); }

  // Kills every web process the program has, once it has one.
  void kill_web_processes() {
    std::vector<pid_t> processes;
    ASSERT_TRUE(wait_until([&] {
      processes = web_processes_of(program_->pid());
      return !processes.empty();
    })) << "no web process of the program was found";
    for (const pid_t process : processes) kill(process, SIGKILL);
  }

  // The page's viewport width in CSS pixels, which the zoom divides.
  int inner_width() { return eval("return window.innerWidth;").value("value", 0); }

  // Brings the window to the keyboard and the page's focus: keys then reach the web view.
  void focus_page() {
    ASSERT_TRUE(wait_until([] { return shown(main_window()); }));
    const auto window = main_window();
    ASSERT_TRUE(run_tool("xdotool windowactivate " + std::to_string(window->id)));
    ASSERT_TRUE(wait_until([&] { return has_keyboard(*window); }))
        << "the window never got the keyboard";
    // Below the page's drag bar, on the page itself.
    ASSERT_TRUE(run_tool("xdotool mousemove " + std::to_string(window->x + 600) + " " +
                         std::to_string(window->y + 400) + " click 1"));
  }

  UserFolders folders_;
  std::unique_ptr<AppServer> server_;
  std::unique_ptr<Program> program_;
  std::string page_;
};

// --- Offline and unreachable ---

TEST_F(LivingTest, StartedBeforeTheAppCanBeReachedItComesToTheAppByItself) {
  start_program();
  ASSERT_TRUE(wrote(kUnreachableLine));
  // What the page holds is the shell suite's to prove (TheUnreachablePageGetsNoScriptAndNoChannel).
  EXPECT_TRUE(wait_until([] { return shown(main_window()); }));

  serve();
  auto ready = server_->wait_ready();
  ASSERT_TRUE(ready) << "the app never came";
  EXPECT_EQ(ready->value("href", ""), AppServer::origin() + "/");
  page_ = ready->value("page", "");
  // The app's page has its bridge again.
  EXPECT_EQ(server_->invoke(page_, "plugin:window|is_maximized")["value"], false);
}

// The link comes as the program's start argument or from a second launch while the window
// already shows our page; either way the callback is where the window lands.
struct CallbackCase {
  const char* name;
  bool at_start;
};

void PrintTo(const CallbackCase& test, std::ostream* out) {
  *out << test.name;
}

class OfflineCallbackTest : public LivingTest,
                            public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(OfflineCallbackTest, ReachesItsTargetWithItsFragmentOnceTheAppIsBack) {
  const std::string fragment = "#code=c0de&state=s%20t";
  const std::string link = "com.zentik.desktop://auth/callback" + fragment;
  start_program(GetParam().at_start ? std::vector<std::string>{link} : std::vector<std::string>{});
  ASSERT_TRUE(wrote(kUnreachableLine));
  if (!GetParam().at_start) {
    Program second(folders_, Program::Options{{link}, true, {}});
    ASSERT_TRUE(second.started());
    ASSERT_EQ(second.wait_exit(), 0) << second.error_output();
  }
  EXPECT_EQ(program_->error_output().find("c0de"), std::string::npos)
      << "the sign-in's data reached the error stream";

  serve();
  auto ready = server_->wait_ready();
  ASSERT_TRUE(ready) << "the callback never loaded";
  EXPECT_EQ(ready->value("href", ""), AppServer::origin() + "/auth/callback" + fragment);
}

INSTANTIATE_TEST_SUITE_P(Links, OfflineCallbackTest,
                         ::testing::Values(CallbackCase{"AtStart", true},
                                           CallbackCase{"FromASecondLaunch", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- The web process ends ---

TEST_F(LivingTest, AWebProcessThatIsKilledIsFollowedByTheAppAgain) {
  serve();
  start_program();
  auto first = server_->wait_ready();
  ASSERT_TRUE(first);
  const std::string before = first->value("page", "");

  ASSERT_NO_FATAL_FAILURE(kill_web_processes());

  auto again = server_->wait_ready(before);
  ASSERT_TRUE(again) << "the page did not come back";
  page_ = again->value("page", "");
  EXPECT_EQ(server_->invoke(page_, "plugin:window|is_maximized")["value"], false);
  EXPECT_TRUE(wrote("the page's web process crashed, reloading the page"));
  EXPECT_TRUE(program_->running());
}

// Three reloads a minute, then one line and none: the next showing of the window reloads.
TEST_F(LivingTest, PastThreeReloadsAMinuteTheNextShowingOfTheWindowReloads) {
  serve();
  start_program();
  std::set<std::string> pages;
  // The next page that has loaded: reports of earlier ones stay with the server.
  const auto next_page = [&]() -> std::optional<std::string> {
    auto ready = server_->wait_report([&](const json& report) {
      return report.value("kind", "") == "ready" && !pages.contains(report.value("page", ""));
    });
    if (!ready) return std::nullopt;
    pages.insert(ready->value("page", ""));
    return ready->value("page", "");
  };
  ASSERT_TRUE(next_page());
  for (int reload = 1; reload <= 3; ++reload) {
    kill_web_processes();
    ASSERT_TRUE(next_page()) << "reload " << reload << " did not come";
  }
  kill_web_processes();
  ASSERT_TRUE(
      wrote("the page's web process crashed again: the page is reloaded when the window "
            "is shown"));

  // A second launch shows the window, as the tray's open item does.
  Program second(folders_, Program::Options{{}, false, {}});
  ASSERT_TRUE(second.started());
  ASSERT_EQ(second.wait_exit(), 0) << second.error_output();
  auto back = next_page();
  ASSERT_TRUE(back) << "showing the window did not bring the app back";
  EXPECT_EQ(server_->invoke(*back, "plugin:window|is_maximized")["value"], false);
}

// --- Keys ---

TEST_F(LivingTest, CtrlPlusMinusZeroAndTheWheelZoomThePage) {
  serve();
  start_program();
  auto ready = server_->wait_ready();
  ASSERT_TRUE(ready);
  page_ = ready->value("page", "");
  ASSERT_EQ(inner_width(), 1200);
  focus_page();

  struct Step {
    const char* keys;  // xdotool's words
    int width;         // 1200 CSS pixels at the zoom level the step leaves
  };
  const std::vector<Step> steps{
      {"key ctrl+plus", 1091},                    // 110 %
      {"key ctrl+equal", 960},                    // 125 %: plus without shift
      {"key ctrl+0", 1200},                       // 100 %
      {"key ctrl+minus", 1333},                   // 90 %
      {"keydown ctrl click 4 keyup ctrl", 1200},  // wheel up: 100 %
      {"keydown ctrl click 4 keyup ctrl", 1091},  // 110 %
      {"keydown ctrl click 5 keyup ctrl", 1200},  // wheel down: 100 %
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(run_tool(std::string("xdotool ") + step.keys));
    ASSERT_TRUE(wait_until([&] { return std::abs(inner_width() - step.width) <= 1; }))
        << step.keys << ": " << inner_width() << " CSS pixels, not " << step.width;
  }
  EXPECT_EQ(eval("return window.scrollY;")["value"], 0) << "Ctrl + wheel scrolled the page";
}

// The page sees the key first: one it takes does not zoom.
TEST_F(LivingTest, AZoomKeyThePageTakesDoesNotZoom) {
  serve();
  start_program();
  auto ready = server_->wait_ready();
  ASSERT_TRUE(ready);
  page_ = ready->value("page", "");
  ASSERT_TRUE(
      eval("addEventListener('keydown', (e) => { if (e.key === '+') e.preventDefault(); });")
          .value("ok", false));
  focus_page();

  // Minus after plus: 90 % when plus did nothing, 100 % had it zoomed in first.
  ASSERT_TRUE(run_tool("xdotool key ctrl+plus ctrl+minus"));
  EXPECT_TRUE(wait_until([&] { return inner_width() != 1200; }));
  EXPECT_EQ(inner_width(), 1333);
}

TEST_F(LivingTest, CtrlPOpensThePrintDialogAndEscapeClosesIt) {
  serve();
  start_program();
  auto ready = server_->wait_ready();
  ASSERT_TRUE(ready);
  page_ = ready->value("page", "");
  focus_page();

  const auto dialog_shown = [] {
    return !capture_tool("xdotool search --onlyvisible --name '^Print$' 2>/dev/null").empty();
  };
  ASSERT_FALSE(dialog_shown());
  ASSERT_TRUE(run_tool("xdotool key ctrl+p"));
  ASSERT_TRUE(wait_until(dialog_shown)) << "no print dialog came";
  ASSERT_TRUE(run_tool("xdotool key Escape"));
  EXPECT_TRUE(wait_until([&] { return !dialog_shown(); }));
  EXPECT_EQ(server_->invoke(page_, "plugin:window|is_maximized")["value"], false);
}

TEST_F(LivingTest, ReloadBackAndFindKeysAndTheBackAndForwardButtonsDoNothing) {
  serve();
  start_program();
  auto first = server_->wait_ready();
  ASSERT_TRUE(first);
  // A second document, so that there is somewhere to go back to.
  (void)server_->eval(first->value("page", ""), "location.href = '/harness.html?second';");
  auto second = server_->wait_ready(first->value("page", ""));
  ASSERT_TRUE(second);
  page_ = second->value("page", "");
  ASSERT_TRUE(eval("window.__keys = []; addEventListener('keydown', (e) => {"
                   "  if (['Control', 'Alt', 'Shift'].includes(e.key)) return;"
                   "  __keys.push((e.ctrlKey ? 'ctrl+' : '') + (e.altKey ? 'alt+' : '') + e.key);"
                   "});"
                   "for (const kind of ['mousedown', 'mouseup', 'auxclick']) {"
                   "  addEventListener(kind, (e) => __keys.push(kind + e.button));"
                   "}")
                  .value("ok", false));
  focus_page();

  // The zoom key last: once it has acted, the keys before it have been through the window. The
  // mouse's back button (8) is no way back either, and the page does not see it (WebKitGTK would
  // hand it over as a press and release of the main button).
  ASSERT_TRUE(run_tool("xdotool key F5 ctrl+r alt+Left BackSpace ctrl+f click 8 key ctrl+plus"));
  EXPECT_TRUE(wait_until([&] { return inner_width() < 1200; }));
  EXPECT_EQ(eval("return __keys;")["value"],
            json::parse(R"(["mousedown0", "mouseup0", "F5", "ctrl+r", "alt+ArrowLeft",
                            "Backspace", "ctrl+f", "ctrl++"])"));
  EXPECT_EQ(eval("return location.search;")["value"], "?second");

  // The page's own way back still works; the forward button (9) then is no way forward.
  EXPECT_EQ(eval("history.pushState(null, '', '?third');"
                 "const moved = new Promise((done) => addEventListener('popstate', done, "
                 "{ once: true }));"
                 "history.back(); await moved; return location.search;")["value"],
            "?second");
  ASSERT_TRUE(eval("__keys.length = 0;").value("ok", false));
  ASSERT_TRUE(run_tool("xdotool click 9 key ctrl+0"));
  EXPECT_TRUE(wait_until([&] { return inner_width() == 1200; }));
  EXPECT_EQ(eval("return __keys;")["value"], json::parse(R"(["ctrl+0"])"));
  EXPECT_EQ(eval("return location.search;")["value"], "?second");
  EXPECT_TRUE(server_->reports_of("ready").size() == 2) << "a key or button loaded a document";
}

}  // namespace
}  // namespace zentik::e2e::app
