// The Edge WebView2 binding against a stand-in runtime (tests/wine/webview2_stand_in): a real
// application and its windows, with the binding's factory starting the stand-in in place of the
// SDK's loader. Each test runs inside the application's loop and lets that loop turn until what
// it waits for has happened.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/url/url.hpp"
#include "shell/recovery.hpp"
#include "shell/win32/com_callback.hpp"
#include "shell/win32/tray_icon.hpp"
#include "shell/win32/webview2_factory.hpp"
#include "shell/win32/webview2_scripts.hpp"
#include "shell/win32/win32_window.hpp"
#include "shell_win32_support.hpp"
#include "src/lib/navigation.hpp"
#include "src/lib/page_bridge.hpp"
#include "src/lib/permissions.hpp"
#include "src/lib/unreachable_page.hpp"
#include "stand_in.hpp"

namespace zentik::shell::win32 {
namespace {

namespace stand_in = webview2_stand_in;

constexpr char kAppUrl[] = "https://app.zentik.test/";

// Turns this thread's message loop (inside the application's) until `done` holds; false when a
// minute went by without.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(message.wParam));  // the outer loop's to see
        return done();
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
      // One message at a time: a test may need to act between two of the engine's steps.
      if (done()) return true;
    }
    ::MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  return true;
}

// Lets every task the stand-in has queued so far run.
void settle(stand_in::Runtime& runtime) {
  bool reached = false;
  runtime.later().post([&reached] { reached = true; });
  EXPECT_TRUE(pump_until([&] { return reached; }));
}

RECT client_of(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  return client;
}

bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// What is written to the error stream while it lives; taken once.
class ErrorStream {
 public:
  ErrorStream() { ::testing::internal::CaptureStderr(); }
  ErrorStream(const ErrorStream&) = delete;
  ErrorStream& operator=(const ErrorStream&) = delete;
  ~ErrorStream() {
    if (!taken_) (void)take();
  }
  std::string take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }
  // How many lines `text` holds.
  static long lines(const std::string& text) { return std::ranges::count(text, '\n'); }

 private:
  bool taken_ = false;
};

class WebView2Binding : public ::testing::Test {
 protected:
  // A window with its view, once its first page is loading.
  struct Opened {
    std::shared_ptr<Window> window;
    stand_in::Controller* controller = nullptr;
    stand_in::View* view = nullptr;
    HWND host = nullptr;
    explicit operator bool() const { return controller != nullptr; }
  };

  // Builds the application, runs `body` inside its loop and returns once the loop has ended.
  void run(const std::function<void(App&)>& body) {
    auto status = run_for_status(body);
    ASSERT_TRUE(status) << status.error().message;
  }

  // The same, giving what the loop ended with.
  Result<int> run_for_status(const std::function<void(App&)>& body) {
    AppBuilder builder;
    if (page_bridge) {
      zentik::app::PageBridge::install(page_bridge, builder);
    } else {
      builder.register_scheme("ipc", [this](const std::shared_ptr<Window>& window,
                                            SchemeRequest request, SchemeResponder respond) {
        if (scheme_handler) scheme_handler(window, std::move(request), std::move(respond));
      });
      builder.on_page_message(
          [this](Window&, const PageMessage& message) { messages.push_back(message); });
      builder.page_scripts([this](const std::string&) { return app_scripts; });
    }
    builder.setup([&body](App& app) -> Result<void> {
      body(app);
      app.exit(0);
      return {};
    });
    auto app = testing::make_app(builder);
    if (!app) return fail("no application");
    if (page_bridge) page_bridge->attach(*app);
    static_cast<Win32App&>(*app).set_web_view_factory(
        make_webview2_factory(runtime.starter(), settings));
    return app->run();
  }

  // Opens a window and waits until the stand-in has its view and the view its first page (the
  // scripts' completions permitting).
  Opened open(App& app, WindowOptions options) {
    if (options.label.empty()) options.label = "w" + std::to_string(runtime.controllers.size());
    if (options.url.empty()) options.url = kAppUrl;
    const std::size_t before = runtime.controllers.size();
    auto window = app.create_window(std::move(options));
    if (!window) {
      ADD_FAILURE() << window.error().message;
      return {};
    }
    const bool loads = !runtime.hold_script_completions;
    if (!pump_until([&] {
          return runtime.controllers.size() > before &&
                 (loads ? !runtime.controllers.back()->view->navigations.empty()
                        : !runtime.controllers.back()->view->scripts.empty());
        })) {
      ADD_FAILURE() << "the view never came";
      return {};
    }
    Opened opened;
    opened.window = *window;
    opened.controller = runtime.controllers.back().get();
    opened.view = opened.controller->view.get();
    opened.host = std::static_pointer_cast<Win32Window>(*window)->hwnd();
    return opened;
  }

  stand_in::Runtime runtime;
  WebView2Settings settings;
  SchemeHandler scheme_handler;
  std::vector<PageMessage> messages;
  std::vector<std::string> app_scripts;
  // When set, the program's own page bridge answers the page instead of the handlers above.
  std::shared_ptr<zentik::app::PageBridge> page_bridge;
  void answer_with_program_bridge(const std::string& key) {
    auto context = bridge::AppContext::create(
        {"https://app.zentik.test", "https://updates.zentik.test/desktop/latest.json", ""},
        [] { return Result<bridge::Icon>(bridge::Icon{}); }, [](std::string_view) {});
    ASSERT_TRUE(context) << context.error().message;
    page_bridge =
        std::make_shared<zentik::app::PageBridge>(zentik::app::page_bridge_settings(*context, key));
  }

  // Wine never reports a network change (its NotifyIpInterfaceChange is a stub): the tests
  // raise it themselves, from a thread of their own as Windows does.
  struct QuietWatch final : NetworkWatch {};
  std::function<void()> network_changed;
  void SetUp() override {
    settings.watch_network = [this](std::function<void()> changed) {
      network_changed = std::move(changed);
      return Result<std::unique_ptr<NetworkWatch>>(std::make_unique<QuietWatch>());
    };
  }
  void network_comes_back() {
    ASSERT_TRUE(network_changed);
    std::thread([this] { network_changed(); }).join();
  }
};

// The main window's options with the program's unreachable page, for the app's origin.
WindowOptions with_unreachable_page(std::string url = kAppUrl) {
  WindowOptions options;
  options.url = std::move(url);
  options.unreachable_page = zentik::app::make_unreachable_page(*url::Url::parse(kAppUrl));
  return options;
}

// Where our page's "Try again" button goes, as the engine reads the attribute.
std::string button_target(const std::string& html) {
  const std::string attribute = "data-target=\"";
  auto start = html.find(attribute);
  if (start == std::string::npos) return {};
  start += attribute.size();
  std::string text = html.substr(start, html.find('"', start) - start);
  for (const auto& [escape, plain] :
       {std::pair{"&quot;", "\""}, std::pair{"&#39;", "'"}, std::pair{"&lt;", "<"},
        std::pair{"&gt;", ">"}, std::pair{"&amp;", "&"}}) {
    for (auto at = text.find(escape); at != std::string::npos; at = text.find(escape, at + 1)) {
      text.replace(at, std::string_view(escape).size(), plain);
    }
  }
  return text;
}

bool ends_loaded(const stand_in::View& view, const std::string& url) {
  return !view.loads.empty() && view.loads.back() == "loaded " + url;
}

TEST_F(WebView2Binding, StartsInTheProfileFolderWithTheWindowAsHost) {
  for (const bool dev_tools : {false, true}) {
    SCOPED_TRACE(dev_tools ? "dev tools on" : "dev tools off");
    runtime.user_data_folders.clear();
    settings.dev_tools = dev_tools;
    run([&](App& app) {
      auto opened = open(app, {});
      ASSERT_TRUE(opened);
      PWSTR local = nullptr;
      ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
      const std::filesystem::path expected = std::filesystem::path(local) / testing::kIdentifier;
      ::CoTaskMemFree(local);
      EXPECT_EQ(runtime.user_data_folders, std::vector<std::wstring>{expected.wstring()});
      EXPECT_EQ(app.profile_dir(), expected);
      EXPECT_EQ(opened.controller->host, opened.host);
      // The page reaches the program only through the bridge.
      const auto& engine = *opened.view->settings.get();
      EXPECT_EQ(engine.host_objects, FALSE);
      EXPECT_EQ(engine.web_messages, TRUE);
      EXPECT_EQ(engine.dev_tools, dev_tools ? TRUE : FALSE);
    });
  }
}

// The engine promises no order among document-start scripts, neither for their completions nor
// on a document; this stand-in reverses both. The bridge's pieces must still run in their order.
TEST_F(WebView2Binding, TheTopDocumentRunsItsScriptsInOrderWhateverOrderTheEngineKeeps) {
  runtime.hold_script_completions = true;
  runtime.reverse_script_order = true;
  app_scripts = {"window.fromApp = 1;"};
  run([&](App& app) {
    WindowOptions options;
    options.init_scripts = {"window.fromWindow = 2;"};
    auto opened = open(app, options);
    ASSERT_TRUE(opened);
    settle(runtime);
    // One for the top document, one for the frames' channel.
    ASSERT_EQ(opened.view->scripts.size(), 2u);
    std::string document;
    for (const auto& script : opened.view->document_scripts()) document += script;
    const auto channel = document.find(message_channel_script());
    const auto from_app = document.find("window.fromApp = 1;");
    const auto from_window = document.find("window.fromWindow = 2;");
    ASSERT_NE(channel, std::string::npos);
    ASSERT_NE(from_app, std::string::npos);
    ASSERT_NE(from_window, std::string::npos);
    EXPECT_LT(channel, from_app);
    EXPECT_LT(from_app, from_window);
    // The frames get the channel and nothing of the window's own.
    const auto frames = std::ranges::find_if(opened.view->scripts, [](const std::string& script) {
      return script.find("window.fromApp") == std::string::npos;
    });
    ASSERT_NE(frames, opened.view->scripts.end());
    EXPECT_NE(frames->find(message_channel_script()), std::string::npos);

    // Nothing loads and nothing runs until the engine has taken both.
    ASSERT_TRUE(opened.window->navigate("https://app.zentik.test/later"));
    ASSERT_TRUE(opened.window->eval("window.queued = 3;"));
    opened.view->complete_scripts(1);
    EXPECT_TRUE(opened.view->navigations.empty());
    EXPECT_TRUE(opened.view->executed.empty());
    opened.view->complete_scripts();
    EXPECT_EQ(opened.view->navigations, std::vector<std::string>{"https://app.zentik.test/later"});
    EXPECT_EQ(opened.view->executed, std::vector<std::string>{"window.queued = 3;"});
  });
}

TEST_F(WebView2Binding, FiltersThePrivateSchemesRequests) {
  struct Case {
    const char* runtime;
    std::vector<const IID*> refuses;
    std::optional<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> kinds;
  };
  const Case cases[] = {
      // Sub-frames' and workers' requests come only through the newer call.
      {"current", {}, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL},
      {"without ICoreWebView2_22", {&IID_ICoreWebView2_22}, std::nullopt},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.runtime);
    runtime.view_refuses = each.refuses;
    run([&](App& app) {
      auto opened = open(app, {});
      ASSERT_TRUE(opened);
      const std::vector<stand_in::Filter> expected{
          {"http://ipc.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, each.kinds}};
      EXPECT_EQ(opened.view->filters, expected);
    });
  }
}

TEST_F(WebView2Binding, AnswersASchemeRequestWithItsExactStatusHeadersAndBody) {
  const std::vector<std::uint8_t> answer{'o', 'k', 0x00, 0xff, '\r', '\n'};
  for (const bool from_worker : {false, true}) {
    SCOPED_TRACE(from_worker ? "answered from another thread" : "answered at once");
    std::vector<SchemeRequest> seen;
    std::jthread worker;
    scheme_handler = [&](const std::shared_ptr<Window>& window, SchemeRequest request,
                         SchemeResponder respond) {
      EXPECT_TRUE(window);
      seen.push_back(std::move(request));
      SchemeResponse response;
      response.status = 201;
      response.headers = {{"Access-Control-Allow-Origin", "https://app.zentik.test"},
                          {"Access-Control-Expose-Headers", "Zentik-Invoke-Response"},
                          {"Content-Type", "application/octet-stream"}};
      response.body = answer;
      if (from_worker) {
        worker = std::jthread([respond, response] { respond(response); });
      } else {
        respond(response);
      }
    };
    run([&](App& app) {
      auto opened = open(app, {});
      ASSERT_TRUE(opened);
      auto args = opened.view->request("POST", "http://ipc.localhost/plugin%3Awindow%7Cminimize",
                                       {{"Origin", "https://app.zentik.test"},
                                        {"Content-Type", "application/json"},
                                        {"Zentik-Invoke-Key", "key"}},
                                       bytes("{\"a\":[1,2]}"));
      ASSERT_TRUE(pump_until([&] { return args->completed; }));
      if (worker.joinable()) worker.join();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].method, "POST");
      EXPECT_EQ(seen[0].uri, "http://ipc.localhost/plugin%3Awindow%7Cminimize");
      ASSERT_EQ(seen[0].headers.size(), 3u);
      EXPECT_EQ(seen[0].headers[0].name, "Origin");
      EXPECT_EQ(seen[0].headers[0].value, "https://app.zentik.test");
      EXPECT_EQ(seen[0].headers[2].name, "Zentik-Invoke-Key");
      EXPECT_EQ(seen[0].headers[2].value, "key");
      EXPECT_EQ(seen[0].body, bytes("{\"a\":[1,2]}"));

      EXPECT_TRUE(args->deferred);
      // The engine's objects are touched on the thread that owns them.
      EXPECT_EQ(args->completed_on, ::GetCurrentThreadId());
      ASSERT_TRUE(args->response);
      EXPECT_EQ(args->response->status, 201);
      EXPECT_EQ(args->response->reason, "Created");
      EXPECT_EQ(args->response->headers,
                "Access-Control-Allow-Origin: https://app.zentik.test\r\n"
                "Access-Control-Expose-Headers: Zentik-Invoke-Response\r\n"
                "Content-Type: application/octet-stream");
      EXPECT_EQ(args->response->body, answer);

      // What is not the private scheme's stays the engine's.
      auto other = opened.view->request("GET", "http://other.localhost/x", {}, {});
      EXPECT_FALSE(other->deferred);
      EXPECT_EQ(seen.size(), 1u);
    });
  }
}

// Left without a response, the engine would send the request on to the network, where
// "ipc.localhost" is this machine: whatever listens there would read the call.
TEST_F(WebView2Binding, ARequestThatCannotBeReadIsRefusedNotSentOn) {
  bool handled = false;
  scheme_handler = [&](const std::shared_ptr<Window>&, SchemeRequest, SchemeResponder) {
    handled = true;
  };
  run([&](App& app) {
    auto opened = open(app, {});
    ASSERT_TRUE(opened);
    auto args = opened.view->request("POST", "http://ipc.localhost/cmd",
                                     {{"Velto-Invoke-Key", "key"}}, bytes("{}"), true);
    ASSERT_TRUE(args->response);
    EXPECT_EQ(args->response->status, 503);
    EXPECT_EQ(args->response->headers.find("Access-Control"), std::string::npos);
    EXPECT_FALSE(handled);
  });
}

// Whatever goes wrong, the engine gets an answer of ours: a request left without one goes on to
// the network, the invoke key in its headers. A bare answer (no stream, no headers) when the
// full one cannot be made; when not even that can, the request is stripped and sent nowhere.
TEST_F(WebView2Binding, EverySchemeRequestGetsAnAnswerOfOursNeverTheNetworks) {
  struct Case {
    const char* what;
    stand_in::Failing responses;
    bool null_content;
    bool reaches_handler;
    std::optional<int> status;  // of the response the engine takes; none: cancelled
  };
  const Case cases[] = {
      {"answered", {}, false, true, 200},
      {"the answer cannot be made", stand_in::Failing::from(1, 1), false, true, 503},
      {"no answer can be made", stand_in::Failing::from(1, -1), false, true, std::nullopt},
      // Read as an empty body, the command would run without its arguments.
      {"a POST whose body the engine lost", {}, true, false, 503},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    runtime.failing_responses = each.responses;
    runtime.response_tries = 0;
    bool handled = false;
    scheme_handler = [&](const std::shared_ptr<Window>&, SchemeRequest, SchemeResponder respond) {
      handled = true;
      SchemeResponse response;
      response.headers = {{"Access-Control-Allow-Origin", "*"},
                          {"Content-Type", "application/json"}};
      response.body = bytes("{}");
      respond(response);
    };
    run([&](App& app) {
      auto opened = open(app, {});
      ASSERT_TRUE(opened);
      auto args = opened.view->request(
          "POST", "http://ipc.localhost/plugin%3Awindow%7Cminimize",
          {{"Origin", "https://app.zentik.test"}, {"Velto-Invoke-Key", "the key"}},
          bytes("{\"a\":1}"), false, each.null_content);
      // Answered at once (no deferral) or through the deferral.
      ASSERT_TRUE(pump_until([&] { return args->completed || !args->deferred; }));
      EXPECT_EQ(handled, each.reaches_handler);
      if (each.status) {
        ASSERT_TRUE(args->response);
        EXPECT_EQ(args->response->status, *each.status);
        if (*each.status != 200) {
          // Nothing the page may read: its fetch fails, and it takes the message channel.
          EXPECT_EQ(args->response->headers.find("Access-Control"), std::string::npos);
        }
        if (each.responses.first > 0) {
          EXPECT_EQ(args->response->headers, "");
          EXPECT_TRUE(args->response->body.empty());
        }
      } else {
        EXPECT_FALSE(args->response);
        const auto& request = *args->request.get();
        EXPECT_EQ(request.uri.find("ipc.localhost"), std::string::npos) << request.uri;
        EXPECT_TRUE(request.headers.empty());
        EXPECT_TRUE(request.body.empty());
      }
    });
  }
}

TEST_F(WebView2Binding, HoldsUnansweredRequestsWithinTheirBoundsUntilTheDocumentGoes) {
  // A request with the wrong key: the handler keeps no responder.
  scheme_handler = [](const std::shared_ptr<Window>&, SchemeRequest, SchemeResponder) {};
  run([&](App& app) {
    auto opened = open(app, {});
    ASSERT_TRUE(opened);
    std::vector<ComPtr<stand_in::ResourceRequestedArgs>> requests;
    for (int i = 0; i < 256; ++i) {
      requests.push_back(opened.view->request("POST", "http://ipc.localhost/cmd", {}, bytes("{}")));
    }
    for (const auto& each : requests) {
      EXPECT_TRUE(each->deferred);
      EXPECT_FALSE(each->completed);
    }
    // One more: the oldest fails, as on a broken connection, with nothing the page may read.
    requests.push_back(opened.view->request("POST", "http://ipc.localhost/cmd", {}, bytes("{}")));
    ASSERT_TRUE(requests[0]->completed);
    ASSERT_TRUE(requests[0]->response);
    EXPECT_EQ(requests[0]->response->status, 503);
    EXPECT_EQ(requests[0]->response->headers.find("Access-Control"), std::string::npos);
    for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_FALSE(requests[i]->completed) << i;

    // A new document: what the old one asked can never be answered.
    opened.view->content_loading();
    for (std::size_t i = 1; i < requests.size(); ++i) {
      ASSERT_TRUE(requests[i]->completed) << i;
      EXPECT_EQ(requests[i]->response->status, 503) << i;
    }
  });
}

TEST_F(WebView2Binding, AMessageCarriesItsOwnFramesAddress) {
  run([&](App& app) {
    auto opened = open(app, {});
    ASSERT_TRUE(opened);
    opened.view->post_message("from the page", "https://app.zentik.test/home");
    auto frame = opened.view->frame_created("embedded");
    EXPECT_EQ(frame->message_handlers(), 1u);
    frame->post_message("from a frame", "https://elsewhere.example/frame");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "from the page");
    EXPECT_EQ(messages[0].frame_url, "https://app.zentik.test/home");
    EXPECT_TRUE(messages[0].main_frame);
    // Judged by its own origin, never as the top page.
    EXPECT_EQ(messages[1].text, "from a frame");
    EXPECT_EQ(messages[1].frame_url, "https://elsewhere.example/frame");
    EXPECT_FALSE(messages[1].main_frame);

    // A frame that goes is let go.
    frame->destroy();
    EXPECT_EQ(frame->message_handlers(), 0u);
    EXPECT_EQ(frame->destroyed_handlers(), 0u);
  });
}

TEST_F(WebView2Binding, TheMainWindowsRulesDecideNavigationsAndNewWindows) {
  const auto app_url = url::Url::parse(kAppUrl);
  ASSERT_TRUE(app_url);
  run([&](App& app) {
    std::vector<std::string> opened_in_browser;
    (void)app.manage(zentik::app::BrowserOpener{[&](std::string_view url) -> Result<void> {
      opened_in_browser.emplace_back(url);
      return {};
    }});
    WindowOptions options;
    options.navigation_rule = zentik::app::make_navigation_rule(app);
    options.new_window_rule = zentik::app::make_new_window_rule(app, *app_url);
    auto opened = open(app, options);
    ASSERT_TRUE(opened);

    struct Case {
      const char* what;
      const char* url;
      bool new_window;
      bool stopped;  // cancelled, or handled: nothing opens in the engine
      bool to_browser;
    };
    const Case cases[] = {
        {"the sign-in start", "https://app.zentik.test/api/auth-bridge/start?to=desktop", false,
         true, true},
        {"a page of the app", "https://app.zentik.test/projects", false, false, false},
        {"a pop-up of the app", "https://app.zentik.test/print", true, false, false},
        {"a pop-up elsewhere", "https://elsewhere.example/doc", true, true, true},
        {"a pop-up to nowhere", "file:///C:/Windows/win.ini", true, true, false},
    };
    for (const auto& each : cases) {
      SCOPED_TRACE(each.what);
      opened_in_browser.clear();
      const bool stopped = each.new_window ? opened.view->new_window_requested(each.url)
                                           : opened.view->navigation_starting(each.url);
      EXPECT_EQ(stopped, each.stopped);
      EXPECT_EQ(opened_in_browser,
                each.to_browser ? std::vector<std::string>{each.url} : std::vector<std::string>{});
    }
  });
}

TEST_F(WebView2Binding, AWindowWithoutANewWindowRuleOpensNone) {
  run([&](App& app) {
    auto opened = open(app, {});
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened.view->new_window_requested("https://app.zentik.test/print"));
    EXPECT_FALSE(opened.view->navigation_starting("https://elsewhere.example/"));
  });
}

TEST_F(WebView2Binding, TheViewFillsTheClientAreaThroughResizesAndDpiChanges) {
  run([&](App& app) {
    auto opened = open(app, {});
    ASSERT_TRUE(opened);
    ASSERT_FALSE(opened.controller->bounds.empty());
    EXPECT_TRUE(same(opened.controller->bounds.back(), client_of(opened.host)));

    ::SetWindowPos(opened.host, nullptr, 0, 0, 640, 480,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT resized = client_of(opened.host);
    EXPECT_TRUE(same(opened.controller->bounds.back(), resized));

    // The window moves to a monitor of twice the density: the system suggests its new frame.
    RECT frame{};
    ::GetWindowRect(opened.host, &frame);
    RECT suggested{frame.left, frame.top, frame.left + 1280, frame.top + 960};
    ::SendMessageW(opened.host, WM_DPICHANGED, MAKEWPARAM(192, 192),
                   reinterpret_cast<LPARAM>(&suggested));
    const RECT after_dpi = client_of(opened.host);
    EXPECT_GT(after_dpi.right, resized.right);
    EXPECT_TRUE(same(opened.controller->bounds.back(), after_dpi));
  });
}

TEST_F(WebView2Binding, TheViewIsShownHiddenAndFocusedWithTheWindow) {
  run([&](App& app) {
    WindowOptions options;
    options.visible = false;
    auto opened = open(app, options);
    ASSERT_TRUE(opened);
    auto& controller = *opened.controller;
    ASSERT_FALSE(controller.visible.empty());
    EXPECT_EQ(controller.visible.back(), FALSE);

    struct Step {
      const char* what;
      std::function<Result<void>()> act;
      BOOL visible;
    };
    const Step steps[] = {
        {"shown", [&] { return opened.window->show(); }, TRUE},
        {"minimised", [&] { return opened.window->minimize(); }, FALSE},
        {"restored", [&] { return opened.window->unminimize(); }, TRUE},
        {"hidden", [&] { return opened.window->hide(); }, FALSE},
        {"shown again", [&] { return opened.window->show(); }, TRUE},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      ASSERT_TRUE(step.act());
      EXPECT_TRUE(pump_until([&] { return controller.visible.back() == step.visible; }));
    }

    // Activation puts the keyboard into the page.
    const int before = controller.focus_moves;
    ::SendMessageW(opened.host, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
    EXPECT_GT(controller.focus_moves, before);
  });
}

TEST_F(WebView2Binding, TheViewClosesWithItsWindow) {
  scheme_handler = [](const std::shared_ptr<Window>&, SchemeRequest, SchemeResponder) {};
  run([&](App& app) {
    auto opened = open(app, {});
    ASSERT_TRUE(opened);
    auto frame = opened.view->frame_created("embedded");
    auto held = opened.view->request("GET", "http://ipc.localhost/cmd", {}, {});
    ASSERT_FALSE(held->completed);
    EXPECT_GT(opened.view->handlers(), 0u);

    ASSERT_TRUE(opened.window->destroy());
    EXPECT_TRUE(opened.controller->closed);
    EXPECT_EQ(opened.view->handlers(), 0u);
    EXPECT_EQ(frame->message_handlers(), 0u);
    EXPECT_TRUE(held->completed);
  });
}

TEST_F(WebView2Binding, AViewThatComesAfterItsWindowWentIsClosed) {
  run([&](App& app) {
    WindowOptions options;
    options.label = "short-lived";
    options.url = kAppUrl;
    auto window = app.create_window(options);
    ASSERT_TRUE(window);
    // The environment is ready now; the controller is asked for only after this.
    ASSERT_TRUE(pump_until([&] { return !runtime.controllers.empty(); }));
    ASSERT_TRUE((*window)->destroy());
    settle(runtime);
    EXPECT_TRUE(runtime.controllers[0]->closed);
    EXPECT_TRUE(runtime.controllers[0]->view->navigations.empty());
  });
}

// The page's two roads into the program's own bridge, through the binding: a call on the private
// scheme is answered with the bridge's status, headers and body; one with a wrong key is held
// unanswered; a message is judged by the frame that sent it, so a frame of another origin is
// refused what the app's own page may do.
TEST_F(WebView2Binding, ThePageReachesTheProgramsBridgeOnlyFromItsOwnOrigin) {
  constexpr char kKey[] = "k8U#7<yM.kp0J^6(F]wQ";
  ASSERT_NO_FATAL_FAILURE(answer_with_program_bridge(kKey));
  run([&](App& app) {
    WindowOptions options;
    options.label = "main";  // the window the program's permissions give the window commands
    options.url = "https://app.zentik.test/";
    auto opened = open(app, options);
    ASSERT_TRUE(opened);
    // The bridge's scripts reach the page at the address the binding serves.
    EXPECT_TRUE(std::ranges::any_of(opened.view->scripts, [](const std::string& script) {
      return script.find("http://ipc.localhost/") != std::string::npos;
    }));

    auto call = [&](const char* key) {
      return opened.view->request("POST", "http://ipc.localhost/plugin%3Awindow%7Cis_maximized",
                                  {{"Content-Type", "application/json"},
                                   {"Origin", "https://app.zentik.test"},
                                   {"Velto-Callback", "1"},
                                   {"Velto-Error", "2"},
                                   {"Velto-Invoke-Key", key}},
                                  bytes("{}"));
    };
    auto answered = call(kKey);
    ASSERT_TRUE(pump_until([&] { return answered->completed; }));
    ASSERT_TRUE(answered->response);
    EXPECT_EQ(answered->response->status, 200);
    EXPECT_EQ(answered->response->body, bytes("false"));
    // The bridge's headers as they are, the access-control ones that let the page read the
    // answer included.
    EXPECT_EQ(answered->response->headers,
              "Velto-Response: ok\r\nContent-Type: application/json\r\n"
              "Access-Control-Allow-Origin: *\r\nAccess-Control-Expose-Headers: Velto-Response");
    // The page is public and ipc.localhost is this machine: the engine's preflight also asks
    // whether the page may reach a private network.
    auto preflight =
        opened.view->request("OPTIONS", "http://ipc.localhost/plugin%3Awindow%7Cis_maximized",
                             {{"Origin", "https://app.zentik.test"},
                              {"Access-Control-Request-Method", "POST"},
                              {"Access-Control-Request-Private-Network", "true"}},
                             {});
    ASSERT_TRUE(pump_until([&] { return preflight->completed; }));
    ASSERT_TRUE(preflight->response);
    EXPECT_EQ(preflight->response->status, 200);
    EXPECT_EQ(preflight->response->headers,
              "Access-Control-Allow-Headers: *\r\nAccess-Control-Allow-Origin: *\r\n"
              "Access-Control-Expose-Headers: Velto-Response\r\n"
              "Access-Control-Allow-Private-Network: true");
    auto dropped = call("not the key");
    settle(runtime);
    EXPECT_TRUE(dropped->deferred);
    EXPECT_FALSE(dropped->completed);

    const std::string minimize = std::string(R"({"cmd":"plugin:window|minimize","callback":1,)") +
                                 R"("error":2,"payload":{},"__VELTO_INVOKE_KEY__":")" + kKey +
                                 R"("})";
    auto frame = opened.view->frame_created("embedded");
    frame->post_message(minimize, "https://elsewhere.example/frame");
    settle(runtime);
    EXPECT_FALSE(::IsIconic(opened.host));
    EXPECT_TRUE(opened.view->executed.empty());

    opened.view->post_message(minimize, "https://app.zentik.test/");
    EXPECT_TRUE(pump_until([&] { return ::IsIconic(opened.host) != FALSE; }));
    // The answer goes back into the page that asked.
    EXPECT_EQ(opened.view->executed.size(), 1u);
  });
}

// The engine may drop its reference to a handler while the handler runs: one that removes itself
// from its event does so. It must live until it returns.
TEST(WebView2Callback, AHandlerThatLetsItselfGoLivesUntilItReturns) {
  struct Sentinel {
    bool* gone;
    ~Sentinel() {
      if (gone != nullptr) *gone = true;
    }
  };
  bool gone = false;
  bool gone_while_running = true;
  auto sentinel = std::make_shared<Sentinel>(&gone);
  ICoreWebView2ContentLoadingEventHandler* raw = nullptr;
  auto handler = make_callback<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                               ICoreWebView2ContentLoadingEventArgs*>(
      IID_ICoreWebView2ContentLoadingEventHandler,
      [sentinel = std::move(sentinel), &raw, &gone, &gone_while_running](
          ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
        bool* const seen = &gone;
        bool* const verdict = &gone_while_running;
        raw->Release();  // the event's reference, the last one
        *verdict = *seen;
        return S_OK;
      });
  raw = handler.get();
  raw->AddRef();
  handler.reset();  // only the event holds it now
  raw->Invoke(nullptr, nullptr);
  EXPECT_FALSE(gone_while_running);
  EXPECT_TRUE(gone);  // and it went when it returned
}

// Each of the engine's process failures, with what the user then sees: the browser process gone
// takes the view with it, and a new one comes with everything the first had, at the page the
// window showed; the top document's renderer gone or hung is reloaded; anything else the engine
// mends itself. Each failure is one line on the error stream.
TEST_F(WebView2Binding, TheAppComesBackWhenAnEngineProcessFails) {
  struct Case {
    const char* what;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    bool new_view;
    int reloads;
  };
  const Case cases[] = {
      {"the browser process exits", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, true,
       0},
      {"the page's renderer exits", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, false,
       1},
      {"the page's renderer hangs", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
       false, 1},
      {"a frame's renderer exits", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
       false, 0},
      {"the GPU process exits", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, false, 0},
      {"a utility process exits", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, false,
       0},
  };
  app_scripts = {"window.fromApp = 1;"};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    runtime.controllers.clear();
    runtime.user_data_folders.clear();
    run([&](App& app) {
      auto opened = open(app, {});
      ASSERT_TRUE(opened);
      settle(runtime);
      // The page has moved on by itself since it loaded.
      opened.view->source_changed("https://app.zentik.test/projects/7");
      const auto scripts = opened.view->scripts;
      const auto filters = opened.view->filters;

      ErrorStream errors;
      opened.view->process_failed(each.kind);
      if (each.new_view) {
        ASSERT_TRUE(pump_until([&] {
          return runtime.controllers.size() == 2 &&
                 !runtime.controllers.back()->view->navigations.empty();
        }));
      } else {
        EXPECT_TRUE(pump_until([&] { return opened.view->reloads == each.reloads; }));
        settle(runtime);
      }
      const std::string lines = errors.take();
      EXPECT_EQ(ErrorStream::lines(lines), 1) << lines;

      EXPECT_EQ(opened.view->reloads, each.reloads);
      if (!each.new_view) {
        EXPECT_EQ(runtime.controllers.size(), 1u);
        EXPECT_EQ(runtime.user_data_folders.size(), 1u);
        return;
      }
      // A fresh environment for the same profile, and a view with every script, filter and
      // rule the first had, where the first was, showing what it showed.
      ASSERT_EQ(runtime.user_data_folders.size(), 2u);
      EXPECT_EQ(runtime.user_data_folders[1], runtime.user_data_folders[0]);
      auto& again = *runtime.controllers.back().get();
      EXPECT_EQ(again.host, opened.host);
      EXPECT_EQ(again.view->scripts, scripts);
      EXPECT_EQ(again.view->filters, filters);
      EXPECT_EQ(again.view->navigations,
                std::vector<std::string>{"https://app.zentik.test/projects/7"});
      ASSERT_FALSE(again.bounds.empty());
      EXPECT_TRUE(same(again.bounds.back(), client_of(opened.host)));
      ASSERT_FALSE(again.visible.empty());
      EXPECT_EQ(again.visible.back(), ::IsWindowVisible(opened.host) ? TRUE : FALSE);
      EXPECT_EQ(again.view->settings->host_objects, FALSE);
      EXPECT_TRUE(again.view->new_window_requested("https://elsewhere.example/"));
      // The new view carries the page's calls.
      again.view->post_message("from the page", "https://app.zentik.test/projects/7");
      ASSERT_EQ(messages.size(), 1u);
      messages.clear();
    });
  }
}

// A page that keeps failing is not loaded again and again: a few tries a minute, then a line
// saying so, and the window waits for the user. Showing it (the tray's Open) tries again.
TEST_F(WebView2Binding, RecoveryIsBoundedAndShowingTheWindowTriesAgain) {
  run([&](App& app) {
    auto opened = open(app, {});
    ASSERT_TRUE(opened);
    auto loaded = [&](std::size_t controllers) {
      return runtime.controllers.size() == controllers &&
             !runtime.controllers.back()->view->navigations.empty();
    };
    std::optional<ErrorStream> errors(std::in_place);
    for (std::size_t i = 1; i <= 3; ++i) {
      runtime.newest_view()->process_failed(
          COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
      ASSERT_TRUE(pump_until([&] { return loaded(i + 1); })) << i;
    }
    // And once more: the window is left as it is.
    runtime.newest_view()->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    settle(runtime);
    settle(runtime);
    const std::string lines = errors->take();
    errors.reset();
    EXPECT_EQ(ErrorStream::lines(lines), 4) << lines;
    EXPECT_EQ(runtime.controllers.size(), 4u);

    // A try that fails counts too, and never leaves the window without a way back.
    runtime.failing_environments = stand_in::Failing::from(runtime.environment_tries + 1, 1);
    errors.emplace();
    ASSERT_TRUE(opened.window->hide());
    ASSERT_TRUE(opened.window->show());
    ASSERT_TRUE(pump_until([&] { return runtime.environment_tries == 5; }));
    settle(runtime);
    EXPECT_EQ(runtime.controllers.size(), 4u);
    const std::string failed = errors->take();
    errors.reset();
    EXPECT_EQ(ErrorStream::lines(failed), 1) << failed;

    ASSERT_TRUE(opened.window->show());  // already shown: the tray's Open on a blank window
    EXPECT_TRUE(pump_until([&] { return loaded(5); }));
    EXPECT_EQ(runtime.controllers.back()->view->navigations, std::vector<std::string>{kAppUrl});
  });
}

// The first view is part of building the window: when it cannot be made, a fresh environment
// gets one more try, and then the program's start fails as a failed window build does.
TEST_F(WebView2Binding, TheFirstViewGetsOneMoreTryThenTheStartFails) {
  struct Case {
    const char* what;
    stand_in::Failing environments;
    stand_in::Failing controllers;
    int tries;  // of both calls together, until the outcome
    bool starts;
  };
  const Case cases[] = {
      {"the first controller fails", {}, stand_in::Failing::from(1, 1), 4, true},
      {"the first environment fails", stand_in::Failing::from(1, 1), {}, 3, true},
      {"every controller fails", {}, stand_in::Failing::from(1, -1), 4, false},
      {"every environment fails", stand_in::Failing::from(1, -1), {}, 2, false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    runtime.user_data_folders.clear();
    runtime.controllers.clear();
    runtime.environment_tries = 0;
    runtime.controller_tries = 0;
    runtime.failing_environments = each.environments;
    runtime.failing_controllers = each.controllers;
    ErrorStream errors;
    auto status = run_for_status([&](App& app) {
      WindowOptions options;
      options.label = "main";
      options.url = kAppUrl;
      auto window = app.create_window(options);
      ASSERT_TRUE(window);
      ASSERT_TRUE(pump_until([&] {
        return runtime.environment_tries + runtime.controller_tries == each.tries &&
               (!each.starts || (!runtime.controllers.empty() &&
                                 !runtime.controllers.back()->view->navigations.empty()));
      }));
      settle(runtime);
      settle(runtime);
    });
    const std::string lines = errors.take();
    EXPECT_EQ(runtime.user_data_folders.size(), 2u);
    if (each.starts) {
      ASSERT_TRUE(status) << status.error().message;
      ASSERT_EQ(runtime.controllers.size(), 1u);
      EXPECT_EQ(runtime.controllers[0]->view->navigations, std::vector<std::string>{kAppUrl});
      EXPECT_EQ(ErrorStream::lines(lines), 1) << lines;
    } else {
      ASSERT_FALSE(status);
      EXPECT_TRUE(status.error().message.starts_with("Failed to setup app: "))
          << status.error().message;
    }
  }
}

TEST_F(WebView2Binding, ReloadBackForwardAndFindAreOffZoomAndPrintStayTheEngines) {
  struct Case {
    const char* name;
    UINT key;
    bool ctrl;
    bool alt;
    bool handled;
  };
  const Case cases[] = {
      {"F5", VK_F5, false, false, true},
      {"Ctrl+F5", VK_F5, true, false, true},
      {"Ctrl+R", 'R', true, false, true},
      {"Alt+Left", VK_LEFT, false, true, true},
      {"Alt+Right", VK_RIGHT, false, true, true},
      {"Browser Back", VK_BROWSER_BACK, false, false, true},
      {"Browser Forward", VK_BROWSER_FORWARD, false, false, true},
      {"Browser Refresh", VK_BROWSER_REFRESH, false, false, true},
      {"Ctrl+F", 'F', true, false, true},
      {"F3", VK_F3, false, false, true},
      {"Ctrl+G", 'G', true, false, true},
      {"Ctrl+plus", VK_OEM_PLUS, true, false, false},
      {"Ctrl+minus", VK_OEM_MINUS, true, false, false},
      {"Ctrl+0", '0', true, false, false},
      {"Ctrl+numpad plus", VK_ADD, true, false, false},
      {"Ctrl+P", 'P', true, false, false},
      {"R alone", 'R', false, false, false},
      {"F alone", 'F', false, false, false},
      {"Left alone", VK_LEFT, false, false, false},
      {"Ctrl+Left", VK_LEFT, true, false, false},
      {"Ctrl+C", 'C', true, false, false},
      {"F12", VK_F12, false, false, false},
  };
  run([&](App& app) {
    auto opened = open(app, {});
    ASSERT_TRUE(opened);
    for (const auto& each : cases) {
      EXPECT_EQ(opened.controller->key_down(each.key, each.ctrl, each.alt), each.handled)
          << each.name;
    }
    EXPECT_TRUE(opened.view->settings->zoom_control) << "zoom is the engine's own";
  });
}

TEST_F(WebView2Binding, ThePermissionRuleDecidesEachRequestByKindAndOrigin) {
  constexpr auto allow = COREWEBVIEW2_PERMISSION_STATE_ALLOW;
  constexpr auto ask = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;  // the engine's own dialog
  constexpr auto deny = COREWEBVIEW2_PERMISSION_STATE_DENY;
  const std::string app = "https://app.zentik.test/inbox";
  const std::string other = "https://elsewhere.example/";
  const std::string plain = "http://app.zentik.test/";
  struct Case {
    COREWEBVIEW2_PERMISSION_KIND kind;
    const std::string& uri;
    COREWEBVIEW2_PERMISSION_STATE state;
  };
  const Case cases[] = {
      {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, app, allow},
      {COREWEBVIEW2_PERMISSION_KIND_CAMERA, app, ask},
      {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, app, ask},
      {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, app, ask},
      {COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, app, deny},
      {COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS, app, deny},
      {COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS, app, deny},
      {COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE, app, deny},
      {COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT, app, deny},
      {COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION, app, deny},
      {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, other, deny},
      {COREWEBVIEW2_PERMISSION_KIND_CAMERA, other, deny},
      {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, other, deny},
      {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, plain, deny},
      {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, plain, deny},
  };
  run([&](App& app_) {
    WindowOptions options;
    options.permission_rule = zentik::app::make_permission_rule(*url::Url::parse(kAppUrl));
    auto opened = open(app_, std::move(options));
    ASSERT_TRUE(opened);
    for (const auto& each : cases) {
      EXPECT_EQ(opened.view->permission_requested(each.kind, each.uri), each.state)
          << "kind " << static_cast<int>(each.kind) << " from " << each.uri;
    }
    // A rule that asks for what no dialog can name, or throws, grants nothing.
    WindowOptions asking_options;
    asking_options.permission_rule = [](PermissionKind kind, const std::string&) {
      if (kind == PermissionKind::notifications) throw std::runtime_error("a rule that throws");
      return PermissionVerdict::ask;
    };
    auto asking = open(app_, std::move(asking_options));
    ASSERT_TRUE(asking);
    EXPECT_EQ(asking.view->permission_requested(COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, app),
              deny);
    EXPECT_EQ(asking.view->permission_requested(COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, app),
              deny);
    // Without a rule every request is denied, the engine's dialog included.
    auto bare = open(app_, {});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare.view->permission_requested(COREWEBVIEW2_PERMISSION_KIND_CAMERA, app), deny);
  });
}

// Which failed loads get the window's own page: a top-level navigation of the app's origin that
// failed for a network reason. A certificate, a cancelled navigation, a server that answers
// badly, a sign-in prompt, and any failure of another site keep the engine's own page. Each
// outage is one line, without the address.
TEST_F(WebView2Binding, ANetworkFailureOfTheAppShowsTheWindowsOwnPageAnyOtherTheEngines) {
  const std::string elsewhere = "https://elsewhere.example/";
  struct Case {
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    bool ours;
    const std::string* url = nullptr;
  };
  const Case cases[] = {
      {COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, true},
      {COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, true},
      {COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, true},
      {COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, true},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, true},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, true},
      {COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, true},
      {COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, false, &elsewhere},
  };
  settings.retry_pace = 1000;  // no try of the backoff's comes while a case is looked at
  run([&](App& app) {
    for (const auto& each : cases) {
      const std::string url = each.url != nullptr ? *each.url : std::string(kAppUrl);
      SCOPED_TRACE("status " + std::to_string(static_cast<int>(each.status)) + " at " + url);
      runtime.failing_navigations = stand_in::Failing::from(runtime.navigation_tries + 1, 1);
      runtime.navigation_error = each.status;
      ErrorStream errors;
      auto opened = open(app, with_unreachable_page(url));
      ASSERT_TRUE(opened);
      ASSERT_TRUE(pump_until([&] { return !opened.view->loads.empty(); }));
      settle(runtime);
      settle(runtime);
      EXPECT_EQ(opened.view->loads.front(),
                "failed " + url + " " + std::to_string(static_cast<int>(each.status)));
      const std::string lines = errors.take();
      if (each.ours) {
        ASSERT_EQ(opened.view->strings.size(), 1u);
        EXPECT_NE(opened.view->strings[0].find("id=\"try-again\""), std::string::npos);
        EXPECT_EQ(button_target(opened.view->strings[0]), url);
        EXPECT_TRUE(pump_until([&] { return opened.view->loads.back() == "string"; }));
        EXPECT_EQ(ErrorStream::lines(lines), 1) << lines;
        EXPECT_TRUE(lines.starts_with("could not reach the page, trying again: ")) << lines;
        EXPECT_EQ(lines.find("zentik.test"), std::string::npos) << lines;
        // The window still stands for the address the user was going to.
        EXPECT_EQ(opened.window->url().value_or(""), url);
      } else {
        EXPECT_TRUE(opened.view->strings.empty());
        EXPECT_EQ(lines, "");
      }
      ASSERT_TRUE(opened.window->destroy());
    }
  });
}

// Started while the app cannot be reached, the window shows its page and tries again on the
// backoff's steps (here a tenth as long), and the app appears with no input once a try reaches
// it. The whole outage is one line; the app's document has the channel again.
TEST_F(WebView2Binding, StartedOfflineTheAppAppearsByItselfAfterTheBackoffsTries) {
  settings.retry_pace = 0.1;
  runtime.failing_navigations = stand_in::Failing::from(1, 3);
  run([&](App& app) {
    ErrorStream errors;
    using Clock = std::chrono::steady_clock;
    auto opened = open(app, with_unreachable_page());
    ASSERT_TRUE(opened);
    std::vector<Clock::time_point> tries{Clock::now()};
    stand_in::View& view = *opened.view;
    ASSERT_TRUE(pump_until([&] {
      if (view.navigations.size() > tries.size()) tries.push_back(Clock::now());
      return ends_loaded(view, kAppUrl);
    }));
    EXPECT_EQ(view.navigations, std::vector<std::string>(4, kAppUrl));
    EXPECT_EQ(view.strings.size(), 3u);
    ASSERT_EQ(tries.size(), 4u);
    for (std::size_t i = 1; i < tries.size(); ++i) {
      // No sooner than the step (a wait may only be longer on a busy machine).
      const auto step = RetryBackoff::kSteps[i - 1] / 10;
      EXPECT_GE(tries[i] - tries[i - 1], step * 8 / 10) << "try " << i;
    }
    const std::string lines = errors.take();
    EXPECT_EQ(ErrorStream::lines(lines), 1) << lines;
    EXPECT_EQ(opened.window->url().value_or(""), kAppUrl);
    view.post_message("from the app", kAppUrl);
    EXPECT_EQ(messages.size(), 1u);
  });
}

// Windows' word that the network changed brings a try at once: here the backoff's first would
// come only after a quarter of an hour, so nothing else can. With the app shown, a change
// does nothing.
TEST_F(WebView2Binding, TheNetworkComingBackBringsATryAtOnce) {
  settings.retry_pace = 1000;
  runtime.failing_navigations = stand_in::Failing::from(1, -1);
  run([&](App& app) {
    auto opened = open(app, with_unreachable_page());
    ASSERT_TRUE(opened);
    stand_in::View& view = *opened.view;
    ASSERT_TRUE(pump_until([&] { return !view.loads.empty() && view.loads.back() == "string"; }));
    runtime.failing_navigations = {};  // the app's server is reachable again
    network_comes_back();
    ASSERT_TRUE(pump_until([&] { return ends_loaded(view, kAppUrl); }));
    EXPECT_EQ(view.navigations.size(), 2u);
    network_comes_back();
    settle(runtime);
    settle(runtime);
    EXPECT_EQ(view.navigations.size(), 2u);
  });
}

// The page's "Try again" goes where the user was going: while the app is still unreachable
// the page comes back (no second line), once it is reachable the app. A sign-in callback link
// that arrives while offline is where the window then stands for, and the backoff's try lands
// on /auth/callback with its fragment.
TEST_F(WebView2Binding, TryAgainAndASignInLinkWhileOfflineEndWhereTheUserWasGoing) {
  const std::string callback = "https://app.zentik.test/auth/callback#a=1&b=%20x";
  runtime.failing_navigations = stand_in::Failing::from(1, -1);
  settings.retry_pace = 1000;
  run([&](App& app) {
    ErrorStream errors;
    auto opened = open(app, with_unreachable_page());
    ASSERT_TRUE(opened);
    stand_in::View& view = *opened.view;
    ASSERT_TRUE(
        pump_until([&] { return view.strings.size() == 1 && view.loads.back() == "string"; }));
    view.page_navigates(button_target(view.strings.back()));
    ASSERT_TRUE(
        pump_until([&] { return view.strings.size() == 2 && view.loads.back() == "string"; }));
    runtime.failing_navigations = {};
    view.page_navigates(button_target(view.strings.back()));
    ASSERT_TRUE(pump_until([&] { return ends_loaded(view, kAppUrl); }));
    EXPECT_EQ(view.navigations.size(), 1u) << "only the button tried";
    const std::string lines = errors.take();
    EXPECT_EQ(ErrorStream::lines(lines), 1) << lines;
  });

  runtime.controllers.clear();
  runtime.failing_navigations = stand_in::Failing::from(runtime.navigation_tries + 1, -1);
  settings.retry_pace = 0.05;
  run([&](App& app) {
    ErrorStream errors;
    auto opened = open(app, with_unreachable_page());
    ASSERT_TRUE(opened);
    stand_in::View& view = *opened.view;
    ASSERT_TRUE(pump_until([&] { return !view.strings.empty(); }));
    // What the program does with an incoming sign-in link.
    ASSERT_TRUE(opened.window->navigate(callback));
    ASSERT_TRUE(pump_until(
        [&] { return !view.strings.empty() && button_target(view.strings.back()) == callback; }));
    EXPECT_EQ(opened.window->url().value_or(""), callback);
    runtime.failing_navigations = {};
    ASSERT_TRUE(pump_until([&] { return ends_loaded(view, callback); }));
    EXPECT_EQ(view.navigations.back(), callback);
    const std::string lines = errors.take();
    EXPECT_EQ(ErrorStream::lines(lines), 1) << lines;
    EXPECT_EQ(lines.find("a=1"), std::string::npos) << "no fragment in the log: " << lines;
  });
}

// Our page is no page of the app's: a message from its document reaches nothing (a window
// command included), and a call on the private scheme gets a bare refusal, never the bridge's
// answer, even with the right key. Once the app is back, the same message is heard.
TEST_F(WebView2Binding, TheWindowsOwnPageGetsNoAnswerOnTheChannel) {
  constexpr char kKey[] = "k8U#7<yM.kp0J^6(F]wQ";
  ASSERT_NO_FATAL_FAILURE(answer_with_program_bridge(kKey));
  settings.retry_pace = 1000;
  runtime.failing_navigations = stand_in::Failing::from(1, -1);
  run([&](App& app) {
    WindowOptions options = with_unreachable_page();
    options.label = "main";
    auto opened = open(app, options);
    ASSERT_TRUE(opened);
    stand_in::View& view = *opened.view;
    ASSERT_TRUE(pump_until([&] { return !view.loads.empty() && view.loads.back() == "string"; }));
    const std::string minimize = std::string(R"({"cmd":"plugin:window|minimize","callback":1,)") +
                                 R"("error":2,"payload":{},"__VELTO_INVOKE_KEY__":")" + kKey +
                                 R"("})";
    view.post_message(minimize, "about:blank");
    auto call = view.request("POST", "http://ipc.localhost/plugin%3Awindow%7Cis_maximized",
                             {{"Content-Type", "application/json"},
                              {"Origin", "null"},
                              {"Velto-Callback", "1"},
                              {"Velto-Error", "2"},
                              {"Velto-Invoke-Key", kKey}},
                             bytes("{}"));
    settle(runtime);
    EXPECT_FALSE(::IsIconic(opened.host));
    EXPECT_TRUE(view.executed.empty());
    ASSERT_TRUE(call->response);
    EXPECT_EQ(call->response->status, 503);
    EXPECT_TRUE(call->response->body.empty());

    runtime.failing_navigations = {};
    network_comes_back();
    ASSERT_TRUE(pump_until([&] { return ends_loaded(view, kAppUrl); }));
    view.post_message(minimize, kAppUrl);
    EXPECT_TRUE(pump_until([&] { return ::IsIconic(opened.host) != FALSE; }));
  });
}

// An engine process that fails while the window shows its own page: the renderer gone tries the
// address again, the browser process gone brings a new view at that address, never at the
// page's own about:blank.
TEST_F(WebView2Binding, AnEngineFailureUnderTheOwnPageTriesTheAppAgain) {
  const std::string callback = "https://app.zentik.test/auth/callback#a=1";
  settings.retry_pace = 1000;
  for (const auto kind : {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                          COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED}) {
    SCOPED_TRACE("process failed kind " + std::to_string(static_cast<int>(kind)));
    runtime.controllers.clear();
    runtime.failing_navigations = stand_in::Failing::from(runtime.navigation_tries + 1, -1);
    run([&](App& app) {
      auto opened = open(app, with_unreachable_page(callback));
      ASSERT_TRUE(opened);
      ASSERT_TRUE(pump_until(
          [&] { return !opened.view->loads.empty() && opened.view->loads.back() == "string"; }));
      runtime.failing_navigations = {};
      ErrorStream errors;
      opened.view->process_failed(kind);
      ASSERT_TRUE(pump_until([&] { return ends_loaded(*runtime.newest_view(), callback); }));
      EXPECT_EQ(runtime.newest_view()->navigations.back(), callback);
      EXPECT_EQ(opened.view->reloads, 0);
      EXPECT_EQ(ErrorStream::lines(errors.take()), 1);
    });
  }
}

// The program's tray icon, with a picture of its own.
std::shared_ptr<Win32TrayIcon> make_tray(App& app) {
  TrayIconOptions options;
  options.id = "main";
  options.icon = Image{2, 2, std::vector<std::uint8_t>(16, 200)};
  options.tooltip = "Zentik";
  auto made = TrayIcon::create(app, std::move(options));
  if (!made) {
    ADD_FAILURE() << made.error().message;
    return nullptr;
  }
  return std::dynamic_pointer_cast<Win32TrayIcon>(*made);
}

void balloon_message(const Win32TrayIcon& tray, UINT message) {
  ::SendMessageW(tray.window(), Win32TrayIcon::kCallbackMessage, Win32TrayIcon::kIconNumber,
                 message);
}

// The page's notification becomes the tray's balloon, and a click on it brings the window
// forward from wherever it was, then reaches the page.
TEST_F(WebView2Binding, ANotificationIsTheTraysBalloonAndItsClickBringsTheWindowForward) {
  struct Case {
    const char* where;
    std::function<Result<void>(Window&)> put_away;
  };
  const Case cases[] = {
      {"hidden in the tray", [](Window& window) { return window.hide(); }},
      {"minimised", [](Window& window) { return window.minimize(); }},
      {"minimised, then hidden",
       [](Window& window) -> Result<void> {
         if (auto done = window.minimize(); !done) return done;
         return window.hide();
       }},
  };
  run([&](App& app) {
    auto tray = make_tray(app);
    ASSERT_TRUE(tray);
    auto opened = open(app, {});
    ASSERT_TRUE(opened);
    for (const auto& each : cases) {
      SCOPED_TRACE(each.where);
      ASSERT_TRUE(each.put_away(*opened.window));
      ASSERT_TRUE(
          pump_until([&] { return !::IsWindowVisible(opened.host) || ::IsIconic(opened.host); }));
      auto notification = opened.view->notification_received("Ana Lima", "Lunch at one?",
                                                             "https://app.zentik.test");
      EXPECT_FALSE(notification->shown_by_engine);
      EXPECT_EQ(notification->reports, std::vector<std::string>{"shown"});
      const auto& balloon = tray->last_balloon();
      ASSERT_TRUE(balloon);
      EXPECT_EQ(balloon->title, L"Ana Lima");
      EXPECT_EQ(balloon->text, L"Lunch at one?");
      EXPECT_NE(balloon->icon, nullptr) << "the app's picture";

      balloon_message(*tray, NIN_BALLOONUSERCLICK);
      EXPECT_TRUE(pump_until([&] {
        return ::IsWindowVisible(opened.host) && !::IsIconic(opened.host) &&
               ::GetForegroundWindow() == opened.host;
      }));
      EXPECT_EQ(notification->reports, (std::vector<std::string>{"shown", "clicked"}));
      EXPECT_EQ(opened.controller->visible.back(), TRUE) << "the page is shown with it";
    }

    // A balloon that times out, or is replaced by the next, is closed for the page.
    auto first = opened.view->notification_received("1", "one", "https://app.zentik.test");
    auto second = opened.view->notification_received("2", "two", "https://app.zentik.test");
    balloon_message(*tray, NIN_BALLOONTIMEOUT);
    EXPECT_EQ(first->reports, (std::vector<std::string>{"shown", "closed"}));
    EXPECT_EQ(second->reports, (std::vector<std::string>{"shown", "closed"}));

    // One the page closes itself goes from the tray; a click that still comes does nothing.
    ASSERT_TRUE(opened.window->hide());
    auto closed = opened.view->notification_received("3", "three", "https://app.zentik.test");
    first->close_from_page();  // long gone: takes nothing down
    EXPECT_EQ(tray->last_balloon()->text, L"three");
    closed->close_from_page();
    EXPECT_TRUE(tray->last_balloon()->text.empty()) << "the balloon was not taken down";
    balloon_message(*tray, NIN_BALLOONUSERCLICK);
    EXPECT_EQ(closed->reports, std::vector<std::string>{"shown"});
    EXPECT_FALSE(::IsWindowVisible(opened.host));
  });
}

// Without a tray icon to show it, or where the runtime cannot hand it over, the engine shows
// the notification itself; a click after the engine went still brings the window forward.
TEST_F(WebView2Binding, NotificationsStayTheEnginesWhereTheyCannotBeTaken) {
  run([&](App& app) {
    auto bare = open(app, {});
    ASSERT_TRUE(bare);
    auto notification = bare.view->notification_received("t", "b", "https://app.zentik.test");
    EXPECT_TRUE(notification->shown_by_engine) << "no tray icon";
    EXPECT_TRUE(notification->reports.empty());
  });
  runtime.view_refuses = {&IID_ICoreWebView2_24};
  run([&](App& app) {
    auto tray = make_tray(app);
    ASSERT_TRUE(tray);
    auto older = open(app, {});
    ASSERT_TRUE(older);
    auto notification = older.view->notification_received("t", "b", "https://app.zentik.test");
    EXPECT_TRUE(notification->shown_by_engine) << "a runtime without ICoreWebView2_24";
    EXPECT_FALSE(tray->last_balloon());
  });
  runtime.view_refuses.clear();
  ErrorStream errors;
  run([&](App& app) {
    auto tray = make_tray(app);
    ASSERT_TRUE(tray);
    auto opened = open(app, {});
    ASSERT_TRUE(opened);
    auto notification = opened.view->notification_received("t", "b", "https://app.zentik.test");
    ASSERT_FALSE(notification->shown_by_engine);
    ASSERT_TRUE(opened.window->hide());
    opened.view->browser_exited();
    balloon_message(*tray, NIN_BALLOONUSERCLICK);
    EXPECT_TRUE(pump_until([&] { return ::IsWindowVisible(opened.host) != FALSE; }));
    EXPECT_EQ(notification->reports, std::vector<std::string>{"shown"});
  });
  EXPECT_NE(errors.take().find("the page was not told its notification was clicked"),
            std::string::npos);
}

}  // namespace
}  // namespace zentik::shell::win32
