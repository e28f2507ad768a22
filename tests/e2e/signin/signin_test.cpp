// Sign-in through the user's browser with the real program and the demo web app: the page's
// sign-in button, the auth-bridge start handed to the browser, the browser's sign-in page, the
// callback link handed back through the desktop's own handler lookup to the scheme the running
// program registered, a second copy that forwards it and ends, and the main window at
// "/auth/callback" with the sign-in data, shown and focused; and the callback at start and into
// a hidden window. The browser is a recording stand-in (../navigation/stand_in_browser.py) that
// signs in the way a person would; everything runs in a private desktop (xrun).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/app/app_harness.hpp"
#include "tests/e2e/navigation/stand_in_browser.hpp"

namespace zentik::e2e::app {
namespace {

constexpr std::string_view kCallback = "com.zentik.desktop://auth/callback";

class SignInTest : public ::testing::Test {
 protected:
  // The demo app at APP_URL and the program started with `arguments`; the first page the
  // window loads.
  std::optional<json> start(std::vector<std::string> arguments = {}) {
    browser_ = std::make_unique<StandInBrowser>(folders_, /*signs_in=*/true);
    server_ = std::make_unique<AppServer>("index.html");
    EXPECT_TRUE(server_->ok()) << "the test server could not listen on " << AppServer::origin();
    if (!server_->ok()) return std::nullopt;
    program_ =
        std::make_unique<Program>(folders_, Program::Options{std::move(arguments), true, {}});
    EXPECT_TRUE(program_->started());
    auto ready = server_->wait_ready();
    EXPECT_TRUE(ready) << "no page loaded in the window";
    return ready;
  }

  void TearDown() override {
    if (HasFailure() && program_) {
      std::fprintf(stderr, "--- the program's output ---\n%s\n", program_->error_output().c_str());
    }
    program_.reset();
    server_.reset();
  }

  // What the callback page says about the sign-in.
  std::string sign_in_result(const json& page) {
    const json text = server_->eval(page.value("page", ""),
                                    "return document.getElementById('result').textContent;");
    return text.value("ok", false) ? text["value"].get<std::string>() : text.dump();
  }

  // The window's next page at the callback path.
  std::optional<json> wait_callback_page() {
    const std::string path = AppServer::origin() + "/auth/callback#";
    return server_->wait_report([&](const json& report) {
      return report.value("kind", "") == "ready" && report.value("href", "").starts_with(path);
    });
  }

  // The desktop's handler lookup for a link (as a browser hands one over), in this run's folders;
  // its status is the status of the program it started.
  int open_with_desktop(const std::string& link) {
    std::string command = "env";
    for (const auto& [name, value] : folders_.environment())
      command += " " + name + "='" + value + "'";
    command += " xdg-open '" + link + "' </dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static bool shown_and_focused() {
    const auto window = main_window();
    return shown(window) && active_window() == window->id;
  }

  UserFolders folders_;
  std::unique_ptr<StandInBrowser> browser_;
  std::unique_ptr<AppServer> server_;
  std::unique_ptr<Program> program_;
};

TEST_F(SignInTest, FromTheSignInButtonThroughTheBrowserBackIntoTheWindow) {
  const auto first = start();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->value("href", ""), AppServer::origin() + "/");
  ASSERT_TRUE(wait_until([] { return shown(main_window()); }));
  const json button = server_->eval(first->value("page", ""),
                                    "const r = document.getElementById('sign-in')"
                                    ".getBoundingClientRect();"
                                    "return [Math.round(r.left + r.width / 2), "
                                    "Math.round(r.top + r.height / 2)];");
  ASSERT_EQ(button.value("ok", false), true) << button.dump();

  ASSERT_TRUE(click_page(*main_window(), button["value"][0], button["value"][1]));

  // The browser gets the bridge address, signs in and hands the callback to the desktop, which
  // starts a second copy of the program with it; that copy forwards it and ends.
  EXPECT_TRUE(browser_->wait_opened(AppServer::origin() + "/api/auth-bridge/start?to=desktop"))
      << "asked of the browser: " << json(browser_->opened()).dump();
  const auto followed = browser_->wait_record([](const json& r) { return r.contains("followed"); });
  ASSERT_TRUE(followed) << json(browser_->records()).dump();
  const std::string link = followed->value("followed", "");
  ASSERT_TRUE(link.starts_with(std::string(kCallback) + "#user=Ada+Lovelace&token=")) << link;
  EXPECT_EQ((*followed)["status"], 0) << "the second copy did not end well";

  // The window lands on the callback page with the link's data, unchanged.
  const auto landed = wait_callback_page();
  ASSERT_TRUE(landed) << "the window did not open the callback";
  EXPECT_EQ(landed->value("href", ""),
            AppServer::origin() + "/auth/callback" + link.substr(kCallback.size()));
  EXPECT_EQ(sign_in_result(*landed), "Signed in as Ada Lovelace");
  EXPECT_TRUE(wait_until(shown_and_focused));
  EXPECT_TRUE(program_->running());

  // Only the browser asked for the bridge: the window itself never left for it.
  for (const json& request : server_->reports_of("request")) {
    EXPECT_EQ(request.value("agent", ""), "zentik-e2e-stand-in-browser") << request.dump();
  }
}

TEST_F(SignInTest, StartedWithTheCallbackTheWindowOpensRightAtItsTarget) {
  const std::string link = std::string(kCallback) + "#user=Grace+Hopper&token=t0k";
  const auto first = start({link});
  ASSERT_TRUE(first);

  EXPECT_EQ(first->value("href", ""),
            AppServer::origin() + "/auth/callback#user=Grace+Hopper&token=t0k");
  EXPECT_EQ(sign_in_result(*first), "Signed in as Grace Hopper");
  EXPECT_TRUE(wait_until(shown_and_focused));
  // The app's own page was never loaded on the way.
  for (const json& ready : server_->reports_of("ready")) {
    EXPECT_NE(ready.value("href", ""), AppServer::origin() + "/");
  }
}

TEST_F(SignInTest, StartedWithACallbackWithoutDataTheWindowOpensAtTheApp) {
  const auto first = start({std::string(kCallback)});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value("href", ""), AppServer::origin() + "/");
}

TEST_F(SignInTest, ACallbackNavigatesAHiddenWindowAndBringsItForward) {
  const auto first = start({"--autostart"});
  ASSERT_TRUE(first);
  ASSERT_FALSE(shown(main_window()));

  EXPECT_EQ(open_with_desktop(std::string(kCallback) + "#user=Grace+Hopper&token=t0k"), 0);

  const auto landed = wait_callback_page();
  ASSERT_TRUE(landed) << "the window did not open the callback";
  EXPECT_EQ(landed->value("href", ""),
            AppServer::origin() + "/auth/callback#user=Grace+Hopper&token=t0k");
  EXPECT_EQ(sign_in_result(*landed), "Signed in as Grace Hopper");
  EXPECT_TRUE(wait_until(shown_and_focused));
}

TEST_F(SignInTest, ALinkThatIsNoCallbackOnlyBringsTheWindowForward) {
  const auto first = start({"--autostart"});
  ASSERT_TRUE(first);
  ASSERT_FALSE(shown(main_window()));

  // Without the sign-in data, and with another path.
  EXPECT_EQ(open_with_desktop(std::string(kCallback)), 0);
  EXPECT_TRUE(wait_until(shown_and_focused));
  EXPECT_EQ(open_with_desktop("com.zentik.desktop://auth/other#user=x"), 0);

  const json where = server_->eval(first->value("page", ""), "return location.href;");
  ASSERT_EQ(where.value("ok", false), true) << "the page has gone: " << where.dump();
  EXPECT_EQ(where["value"], AppServer::origin() + "/");
  EXPECT_EQ(server_->reports_of("ready").size(), 1u);
}

}  // namespace
}  // namespace zentik::e2e::app
