// Where the real program sends the page when it leaves its document: the auth-bridge start to
// the browser while the window stays, a plain link to another site into the window, pop-ups of
// the app's own origin into the engine's windows and web and mail pop-ups to the browser, and
// the link-click script's clicks to nowhere. The tests' build of the program (tests/e2e/app)
// runs in a private desktop (xrun) whose default browser and mail program is a recording
// stand-in; the page is driven through the harness's steps and clicked with the real pointer.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/app/app_harness.hpp"
#include "tests/e2e/navigation/stand_in_browser.hpp"

namespace zentik::e2e::app {
namespace {

// The app's origin under another host name: the same server, another site.
std::string other_site() {
  return "http://localhost:" + std::to_string(ZENTIK_E2E_APP_PORT);
}

// `text` with "{port}" standing for the app's port.
std::string with_port(std::string text) {
  const std::string port = std::to_string(ZENTIK_E2E_APP_PORT);
  for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}")) {
    text.replace(at, 6, port);
  }
  return text;
}

// `text` as one query value.
std::string url_encoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

// Nothing a test does opens this: when the stand-in has recorded it, everything asked of the
// browser before it has been recorded too.
constexpr const char* kSentinel = "https://sentinel.example/";

class NavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_ = std::make_unique<StandInBrowser>(folders_, /*signs_in=*/false);
    server_ = std::make_unique<AppServer>("harness.html");
    ASSERT_TRUE(server_->ok()) << "the test server could not listen on " << AppServer::origin();
    program_ = std::make_unique<Program>(folders_, Program::Options{});
    ASSERT_TRUE(program_->started());
    auto ready = server_->wait_ready();
    ASSERT_TRUE(ready) << "the page did not load";
    page_ = ready->value("page", "");
    ASSERT_TRUE(wait_until([] { return shown(main_window()); }));
    windows_before_ = managed_window_count();
  }

  void TearDown() override {
    if (HasFailure() && program_) {
      std::fprintf(stderr, "--- the program's output ---\n%s\n", program_->error_output().c_str());
    }
    program_.reset();
    server_.reset();
  }

  json eval(const std::string& code) { return server_->eval(page_, code); }

  // The page's document is still the one the test started with, at the app's root.
  void expect_still_on_its_document() {
    const json where = eval("return location.href;");
    ASSERT_EQ(where.value("ok", false), true) << "the page has gone: " << where.dump();
    EXPECT_EQ(where["value"], AppServer::origin() + "/");
  }

  // Asks for the sentinel and waits for it: afterwards the records are complete.
  void settle_browser() {
    ASSERT_TRUE(eval(std::string("window.open('") + kSentinel + "'); return null;")["ok"]);
    ASSERT_TRUE(browser_->wait_opened(kSentinel));
  }

  // Covers the page with one link, listens for clicks after the link-click script does, and
  // gives the middle of the link.
  std::pair<int, int> place_link(const std::string& attributes, const std::string& head = "") {
    const json placed =
        eval("document.head.insertAdjacentHTML('beforeend', " + json(head).dump() + ");" +
             "document.body.innerHTML = '<a id=\"link\" ' + " + json(attributes).dump() +
             " + ' style=\"position:fixed;inset:0;display:block\">the link</a>';"
             "window.__clicks = [];"
             "window.addEventListener('click', (e) => window.__clicks.push(e.defaultPrevented));"
             "const r = document.getElementById('link').getBoundingClientRect();"
             "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    EXPECT_EQ(placed.value("ok", false), true) << placed.dump();
    if (!placed.value("ok", false)) return {0, 0};
    return {placed["value"][0].get<int>(), placed["value"][1].get<int>()};
  }

  // Whether the click on the link had its default action prevented, once the page has seen it.
  std::optional<bool> click_outcome() {
    std::optional<bool> prevented;
    (void)wait_until([&] {
      const json clicks = eval("return window.__clicks;");
      if (!clicks.value("ok", false) || clicks["value"].empty()) return false;
      prevented = clicks["value"][0].get<bool>();
      return true;
    });
    return prevented;
  }

  UserFolders folders_;
  std::unique_ptr<StandInBrowser> browser_;
  std::unique_ptr<AppServer> server_;
  std::unique_ptr<Program> program_;
  std::string page_;
  std::size_t windows_before_ = 0;
};

// --- The navigation rule ----------------------------------------------------------------------

struct BridgeCase {
  const char* name;
  const char* origin;  // "{port}" stands for the app's port
};

class AuthBridgeStartTest : public NavigationTest,
                            public ::testing::WithParamInterface<BridgeCase> {};

TEST_P(AuthBridgeStartTest, OpensInTheBrowserAndTheWindowStaysOnItsDocument) {
  const std::string address = with_port(GetParam().origin) + "/api/auth-bridge/start?to=desktop";

  ASSERT_TRUE(eval("setTimeout(() => { location.href = " + json(address).dump() +
                   "; }); return null;")["ok"]);

  EXPECT_TRUE(browser_->wait_opened(address))
      << "asked of the browser: " << json(browser_->opened()).dump();
  expect_still_on_its_document();
  EXPECT_EQ(program_->error_output().find("could not open"), std::string::npos)
      << program_->error_output();
}

INSTANTIATE_TEST_SUITE_P(Hosts, AuthBridgeStartTest,
                         ::testing::Values(BridgeCase{"TheAppItself", "http://127.0.0.1:{port}"},
                                           BridgeCase{"AnotherHost", "http://localhost:{port}"},
                                           BridgeCase{"AnotherHostOverHttps",
                                                      "https://sso.other.example"}),
                         [](const auto& test) { return std::string(test.param.name); });

// A redirect that ends at the auth-bridge start is the top-level document's navigation too.
TEST_F(NavigationTest, ARedirectToTheAuthBridgeStartOpensInTheBrowser) {
  const std::string address = other_site() + "/api/auth-bridge/start?to=desktop&via=redirect";
  const std::string redirect = AppServer::origin() + "/redirect?to=" + url_encoded(address);
  ASSERT_TRUE(eval("setTimeout(() => { location.href = " + json(redirect).dump() +
                   "; }); return null;")["ok"]);
  EXPECT_TRUE(browser_->wait_opened(address))
      << "asked of the browser: " << json(browser_->opened()).dump();
  expect_still_on_its_document();
  EXPECT_TRUE(server_->reports_of("auth-bridge-request").empty())
      << "the window's own request went out";
}

// What a frame loads is not the rule's business: a frame, of another site or the app's, that
// goes to the auth-bridge start loads it in the frame, and the browser opens nothing.
struct FrameCase {
  const char* name;
  const char* how;  // the frame's first address, "{address}" standing for the auth-bridge start
};

class FrameNavigationTest : public NavigationTest,
                            public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameNavigationTest, TheAuthBridgeStartLoadsInTheFrameAndOpensNothing) {
  const std::string path =
      std::string("/api/auth-bridge/start?to=desktop&frame=") + GetParam().name;
  std::string first = with_port(GetParam().how);
  first.replace(first.find("{address}"), 9, url_encoded(AppServer::origin() + path));
  ASSERT_TRUE(
      eval("const frame = document.createElement('iframe');"
           "frame.src = " +
           json(first).dump() +
           ";"
           "document.body.appendChild(frame); return null;")["ok"]);

  EXPECT_TRUE(server_->wait_report([&](const json& report) {
    return report.value("kind", "") == "auth-bridge-request" && report.value("path", "") == path;
  })) << "the frame did not load the auth-bridge start";
  settle_browser();
  EXPECT_EQ(browser_->opened(), std::vector<std::string>{kSentinel});
  expect_still_on_its_document();
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameNavigationTest,
    ::testing::Values(
        // Another site's page whose own script takes its frame there.
        FrameCase{"ScriptInAnotherSitesFrame", "http://localhost:{port}/go.html#{address}"},
        // A frame of another site redirected there by its server.
        FrameCase{"RedirectInAFrame", "http://localhost:{port}/redirect?to={address}"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(NavigationTest, APlainLinkToAnotherSiteLoadsInTheWindow) {
  const std::string target = other_site() + "/harness.html?from=link";
  const auto [x, y] = place_link("href=\"" + target + "\"");
  const auto window = main_window();
  ASSERT_TRUE(window);

  ASSERT_TRUE(click_page(*window, x, y));

  const auto arrived = server_->wait_report([&](const json& report) {
    return report.value("kind", "") == "ready" && report.value("href", "") == target;
  });
  EXPECT_TRUE(arrived) << "the other site did not load in the window";
  EXPECT_EQ(managed_window_count(), windows_before_);
  EXPECT_TRUE(browser_->records().empty()) << json(browser_->records()).dump();
}

// --- The new-window rule ----------------------------------------------------------------------

enum class Goes { engine, browser, nowhere };

struct PopUpCase {
  const char* name;
  const char* script;    // an expression for the address to open
  const char* expected;  // the browser's address for Goes::browser
  Goes goes;
};

class PopUpTest : public NavigationTest, public ::testing::WithParamInterface<PopUpCase> {};

TEST_P(PopUpTest, OwnPopUpsStayInTheEngineAndWebAndMailOnesGoToTheBrowser) {
  const PopUpCase& row = GetParam();
  const std::string expected = with_port(row.expected);
  const std::string port = std::to_string(ZENTIK_E2E_APP_PORT);

  const json opened =
      eval("const port = " + port + "; return window.open(" + row.script + ") !== null;");
  ASSERT_EQ(opened.value("ok", false), true) << opened.dump();

  switch (row.goes) {
    case Goes::engine:
      EXPECT_EQ(opened["value"], true);
      EXPECT_TRUE(wait_until([&] { return managed_window_count() == windows_before_ + 1; }))
          << "no engine window came up";
      settle_browser();
      EXPECT_EQ(browser_->opened(), std::vector<std::string>{kSentinel});
      break;
    case Goes::browser:
      EXPECT_EQ(opened["value"], false);
      EXPECT_TRUE(browser_->wait_opened(expected))
          << "asked of the browser: " << json(browser_->opened()).dump();
      settle_browser();
      EXPECT_EQ(managed_window_count(), windows_before_);
      break;
    case Goes::nowhere:
      EXPECT_EQ(opened["value"], false);
      settle_browser();
      EXPECT_EQ(browser_->opened(), std::vector<std::string>{kSentinel});
      EXPECT_EQ(managed_window_count(), windows_before_);
      break;
  }
  expect_still_on_its_document();
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, PopUpTest,
    ::testing::Values(PopUpCase{"OwnOrigin", "'/harness.html?popup=1'", "", Goes::engine},
                      PopUpCase{"AboutBlank", "'about:blank'", "", Goes::engine},
                      PopUpCase{"Blob",
                                "URL.createObjectURL(new Blob(['<title>blob</title><p>blob</p>'], "
                                "{type: 'text/html'}))",
                                "", Goes::engine},
                      PopUpCase{"AnotherHost", "'https://example.org/news'",
                                "https://example.org/news", Goes::browser},
                      PopUpCase{"HttpOnTheAppHostAtAnotherPort", "'http://127.0.0.1:1/x'",
                                "http://127.0.0.1:1/x", Goes::browser},
                      PopUpCase{"HttpsOnTheAppHost", "'https://127.0.0.1:' + port + '/x'",
                                "https://127.0.0.1:{port}/x", Goes::browser},
                      PopUpCase{"Mail", "'mailto:hello@zentik.example'",
                                "mailto:hello@zentik.example", Goes::browser},
                      PopUpCase{"Telephone", "'tel:+4930123456'", "", Goes::nowhere},
                      PopUpCase{"FileTransfer", "'ftp://files.example/report.pdf'", "",
                                Goes::nowhere}),
    [](const auto& test) { return std::string(test.param.name); });

// --- The link-click script --------------------------------------------------------------------

struct ClickCase {
  const char* name;
  const char* attributes;
  const char* head;
  const char* keys;  // held for a real click
  bool taken;        // the script prevents the click
};

class LinkClickTest : public NavigationTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(LinkClickTest, ClicksMeantForAnotherTabOpenNothing) {
  const ClickCase& row = GetParam();
  const auto [x, y] = place_link(row.attributes, row.head);
  const auto window = main_window();
  ASSERT_TRUE(window);

  ASSERT_TRUE(click_page(*window, x, y, row.keys));

  EXPECT_EQ(click_outcome(), row.taken);
  // Taken by the script, the click's command is refused: nothing opens anywhere.
  settle_browser();
  EXPECT_EQ(browser_->opened(), std::vector<std::string>{kSentinel});
  EXPECT_EQ(managed_window_count(), windows_before_);
  expect_still_on_its_document();
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, LinkClickTest,
    ::testing::Values(
        ClickCase{"BlankTarget", "href=\"https://example.org/\" target=\"_blank\"", "", "", true},
        ClickCase{"BlankTargetOfTheBase", "href=\"https://example.org/\"",
                  "<base target=\"_blank\">", "", true},
        ClickCase{"WithCtrl", "href=\"https://example.org/\"", "", "ctrl", true},
        ClickCase{"WithShift", "href=\"https://example.org/\"", "", "shift", true},
        ClickCase{"MailWithBlankTarget", "href=\"mailto:hello@zentik.example\" target=\"_blank\"",
                  "", "", true}),
    [](const auto& test) { return std::string(test.param.name); });

// The window manager takes Alt with the pointer for itself (moving windows), and the X server
// has no Meta key of its own, so these clicks are made by the page: the script must leave them
// alone, and the engine's default for a "_blank" link then asks the new-window rule.
class UntouchedClickTest : public NavigationTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(UntouchedClickTest, MetaOrAltLeavesTheClickToTheNewWindowRule) {
  (void)place_link("href=\"https://example.org/\" target=\"_blank\"");
  const std::string key = GetParam();

  ASSERT_TRUE(
      eval("document.getElementById('link').dispatchEvent(new MouseEvent('click', "
           "{bubbles: true, cancelable: true, button: 0, " +
           key + ": true})); return null;")["ok"]);

  EXPECT_EQ(click_outcome(), false);
  EXPECT_TRUE(browser_->wait_opened("https://example.org/"))
      << "asked of the browser: " << json(browser_->opened()).dump();
  EXPECT_EQ(managed_window_count(), windows_before_);
  expect_still_on_its_document();
}

INSTANTIATE_TEST_SUITE_P(Keys, UntouchedClickTest, ::testing::Values("metaKey", "altKey"),
                         [](const auto& test) { return std::string(test.param); });

}  // namespace
}  // namespace zentik::e2e::app
