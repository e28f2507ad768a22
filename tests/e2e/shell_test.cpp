// The window shell in the real engine, under Xvfb + openbox (see xrun): application lifecycle,
// page scripts, the private scheme, the message path, the window rules and window operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "shell/app.hpp"
#include "shell/app_builder.hpp"
#include "shell/gtk/testing.hpp"
#include "tests/e2e/support/e2e.hpp"
#include "tests/e2e/support/x11.hpp"

namespace zentik::shell {
namespace {

using namespace std::chrono_literals;
using e2e::pointer_shape;
using e2e::pump_for;
using e2e::pump_until;

// Every build below takes this same identifier, so apps built under one XDG_DATA_HOME share a
// profile folder of this name. The cookie test needs that: its second app must find what its first
// one stored.
constexpr const char* identifier = "com.zentik.desktop";

// The window is kept by its label and not by reference, so a record can still be read after the
// window it came from has been destroyed.
struct Received {
  std::string window;
  PageMessage message;
};

// Records what every page sends over the message path.
struct Inbox {
  // Grows while events are pumped and is never trimmed. Pointers handed out by find and wait_for
  // point into this vector, so a message that arrives later may move the records and leave such a
  // pointer dangling. Read what you need from one before pumping again.
  std::vector<Received> messages;

  // The handler holds a pointer to this inbox, so the inbox must stay in place and outlive the
  // app. The tests declare it before the app, which makes it go away after the app.
  MessageHandler handler() {
    return [this](Window& window, const PageMessage& message) {
      messages.push_back({window.label(), message});
    };
  }
  // Compares the whole text and gives the earliest match, or null when nothing has arrived under
  // that text. It does not pump, so straight after a wait it can also show that a message did not
  // come.
  const Received* find(const std::string& text) const {
    for (const auto& received : messages) {
      if (received.message.text == text) return &received;
    }
    return nullptr;
  }
  // The outcome of the pumping is dropped on purpose: the second search answers the same question,
  // and gives null when the wait ran out.
  const Received* wait_for(const std::string& text) {
    (void)pump_until([&] { return find(text) != nullptr; });
    return find(text);
  }
  // Waits for a JSON object whose `key` holds the string `value`. Where an object has that key,
  // its value must be a string, because json.value throws on another type.
  std::optional<nlohmann::json> wait_for_json(const std::string& key, const std::string& value) {
    const Received* found = nullptr;
    (void)pump_until([&] {
      for (const auto& received : messages) {
        // Parsing without exceptions turns plain texts such as "loaded /blank.html" into a
        // discarded value, which is not an object and is passed over.
        auto json = nlohmann::json::parse(received.message.text, nullptr, false);
        // The loop does not stop at a match, so when several messages fit in one pass the newest
        // of them is kept.
        if (json.is_object() && json.value(key, "") == value) found = &received;
      }
      return found != nullptr;
    });
    if (found == nullptr) return std::nullopt;
    // This text has already been parsed once as an object, so the throwing form of parse cannot
    // fail here.
    return nlohmann::json::parse(found->message.text);
  }
};

// Uses up the builder. A failed build is recorded as a test failure but does not end the test, so
// callers check the returned pointer before they use it.
std::unique_ptr<App> build(AppBuilder&& builder) {
  auto app = std::move(builder).build({identifier});
  if (!app) ADD_FAILURE() << app.error().message;
  return app ? std::move(*app) : nullptr;
}

// The shared starting point for windows. Tests change single fields before they open the window;
// the default label "main" is the one they later look up with get_window.
WindowOptions page_window(std::string url, std::string label = "main") {
  WindowOptions options;
  options.label = std::move(label);
  options.url = std::move(url);
  options.title = "Zentik";
  options.inner_size = {640, 480};
  return options;
}

// Like build, it records the error and returns null, so the caller has to stop the test itself.
// Tests that expect creation to fail call create_window directly.
std::shared_ptr<Window> open_window(App& app, WindowOptions options) {
  auto window = app.create_window(std::move(options));
  if (!window) ADD_FAILURE() << window.error().message;
  return window ? *window : nullptr;
}

// True only when the shell command ran and exited with status 0. The call blocks without pumping
// the event loop, so whatever the command does to a window has to be waited for afterwards with
// pump_until or pump_for.
bool run_tool(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

class PagesTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use server_ without
  // a null check.
  void SetUp() override {
    certificate_ = e2e::make_test_certificate(dir_.path());
    server_ = std::make_unique<e2e::PageServer>(e2e::pages_dir(), &certificate_);
    ASSERT_TRUE(server_->ok()) << "the page server did not start";
  }

  // Lets the engine of `app` accept the throw-away certificate from both test host names.
  void trust(App& app) {
    // Called before the window is opened, so that the first https load already finds the
    // certificate accepted. A failed assertion leaves only this helper and marks the test failed;
    // the calling test goes on.
    for (const char* host : {"localhost", "127.0.0.1"}) {
      ASSERT_TRUE(gtk::testing::trust_certificate(app, certificate_.certificate_pem, host));
    }
  }

  // The order of these members matters. They are destroyed from the last to the first, so the
  // server goes before the certificate it was given a pointer to, and the certificate before the
  // folder it was made in.
  e2e::TempDir dir_;
  e2e::TestCertificate certificate_;
  std::unique_ptr<e2e::PageServer> server_;
};

// --- application lifecycle ---

class Recorder final : public Extension {
 public:
  // Several recorders write to one log, so the log shows the order of calls across extensions. It
  // is held by reference and must outlive the app that owns the recorders.
  Recorder(std::string name, std::vector<std::string>& log, bool exit_in_init = false)
      : name_(std::move(name)), log_(log), exit_in_init_(exit_in_init) {}
  std::string_view name() const override { return name_; }
  Result<void> init(App& app) override {
    log_.push_back("init " + name_);
    // The log entry comes first, so an extension that ends the app from its own init still shows
    // up as initialised. The status 3 is what run() must return later.
    if (exit_in_init_) app.exit(3);
    return {};
  }
  void on_window_created(Window& window) override {
    log_.push_back("window " + name_ + " " + window.label());
  }
  void on_exit(App&) override { log_.push_back("exit " + name_); }
  std::vector<std::string> page_scripts() const override {
    // Adds to the array with concat, or starts one if no earlier script has. After
    // ['bridge:main'], a recorder named "extension" leaves ['bridge:main', 'extension'], so the
    // final array shows the order in which the scripts ran.
    return {"window.zentikOrder = (window.zentikOrder || []).concat('" + name_ + "');"};
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  bool exit_in_init_;
};

TEST(AppLifecycle, ExtensionsInitInOrderSetupRunsOnceAndExitGivesTheStatus) {
  std::vector<std::string> log;
  int setups = 0;
  bool setup_on_main_thread = false;
  AppBuilder builder;
  builder.extension(std::make_unique<Recorder>("first", log))
      .extension(std::make_unique<Recorder>("second", log))
      .setup([&](App& app) -> Result<void> {
        ++setups;
        setup_on_main_thread = app.is_main_thread();
        log.push_back("setup");
        // Exit is asked for while the setup hook is still running. The hook returns normally, and
        // run() hands back the 7 after the exit hooks have run.
        app.exit(7);
        return {};
      });
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  // Extensions are initialised during build, before run() is called; the setup hook has to wait
  // for run().
  EXPECT_EQ(log, (std::vector<std::string>{"init first", "init second"}));

  auto status = app->run();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, 7);
  EXPECT_EQ(setups, 1);
  EXPECT_TRUE(setup_on_main_thread);
  // The exit hooks run in the same order as the inits, not in reverse. An extension that needs
  // another one while shutting down has to allow for this.
  EXPECT_EQ(log, (std::vector<std::string>{"init first", "init second", "setup", "exit first",
                                           "exit second"}));
}

TEST(AppLifecycle, SetupErrorEndsTheLoopWithTheFixedMessage) {
  std::vector<std::string> log;
  AppBuilder builder;
  builder.extension(std::make_unique<Recorder>("only", log)).setup([](App&) -> Result<void> {
    return fail("the link scheme could not be registered");
  });
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto status = app->run();
  ASSERT_FALSE(status);
  // The hook's own message is kept whole behind a fixed prefix, and run() returns it as an error
  // instead of an exit status.
  EXPECT_EQ(status.error().message, "Failed to setup app: the link scheme could not be registered");
  // A failed setup still runs the exit hooks of extensions that were initialised, so they can
  // clean up.
  EXPECT_EQ(log.back(), "exit only");
}

TEST(AppLifecycle, ExitDuringInitSkipsLaterExtensionsAndTheSetupHook) {
  std::vector<std::string> log;
  bool setup_ran = false;
  AppBuilder builder;
  // The first extension ends the app from inside build. The build still succeeds, and the early
  // exit only shows in run(), which returns the status 3 at once.
  builder.extension(std::make_unique<Recorder>("single-instance", log, /*exit_in_init=*/true))
      .extension(std::make_unique<Recorder>("later", log))
      .setup([&](App&) -> Result<void> {
        setup_ran = true;
        return {};
      });
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto status = app->run();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 3);
  EXPECT_FALSE(setup_ran);
  // The later extension has neither an init nor an exit entry: an exit hook runs only for an
  // extension whose init was called.
  EXPECT_EQ(log, (std::vector<std::string>{"init single-instance", "exit single-instance"}));
}

TEST(AppLifecycle, FailingExtensionInitFailsTheBuild) {
  struct Failing final : Extension {
    std::string_view name() const override { return "updater"; }
    Result<void> init(App&) override { return fail("no manifest address"); }
  };
  AppBuilder builder;
  builder.extension(std::make_unique<Failing>());
  // Builds directly and not through the helper, which would record the expected error as a test
  // failure.
  auto app = std::move(builder).build({identifier});
  ASSERT_FALSE(app);
  // The extension's name is put before its message, so the text tells which one stopped the build.
  EXPECT_EQ(app.error().message, "updater: no manifest address");
}

TEST(AppLifecycle, MainThreadDispatchFromTasksAndFromTheMainThread) {
  AppBuilder builder;
  std::thread::id main_id = std::this_thread::get_id();
  // Atomic because the task on the runtime and the test's own thread both use these values.
  std::atomic<bool> task_saw_main{false};
  std::atomic<int> task_value{0};
  builder.setup([&](App& app) -> Result<void> {
    // From the main thread itself: runs at once instead of waiting on itself.
    auto direct = app.run_on_main_thread([] { return 1; });
    if (!direct || *direct != 1) return fail("direct call failed");
    // The task waits for the main thread to run its function and carries the result back: 41 comes
    // from the main thread, the task adds 1, and 42 proves the round trip. A failed dispatch would
    // leave -1.
    app.runtime().spawn([&app, &task_saw_main, &task_value, main_id](std::stop_token) {
      auto value = app.run_on_main_thread([&] {
        task_saw_main = std::this_thread::get_id() == main_id;
        return 41;
      });
      task_value = value ? *value + 1 : -1;
      // Comes last in the task, so when this exit ends the loop the results checked after run()
      // have already been stored.
      app.exit(0);
    });
    return {};
  });
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto status = app->run();
  ASSERT_TRUE(status);
  EXPECT_TRUE(task_saw_main);
  EXPECT_EQ(task_value, 42);

  // After the loop has ended, a waiting caller gets an error instead of hanging.
  Result<int> late = 0;
  // The main thread sits in join and could not serve the call, so the test gets past this only
  // because the call returns by itself. The result starts out as the value 0, so a false one must
  // have been stored by the thread.
  std::thread([&] { late = app->run_on_main_thread([] { return 5; }); }).join();
  ASSERT_FALSE(late);
}

TEST(AppLifecycle, RuntimeSleepWakesWhenTheLoopEnds) {
  AppBuilder builder;
  // Tells three outcomes apart: -1 means the sleep never returned, 1 that it lasted the full six
  // hours, 0 that it was woken. Declared before the app, so it is still there when the app joins
  // the task.
  std::atomic<int> slept_through{-1};
  builder.setup([&](App& app) -> Result<void> {
    app.runtime().spawn([&](std::stop_token stop) {
      slept_through = Runtime::sleep(stop, std::chrono::hours(6)) ? 1 : 0;
    });
    app.exit(0);
    return {};
  });
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->run());
  app.reset();  // joins the task, which must have been woken
  EXPECT_EQ(slept_through, 0);
}

TEST(AppLifecycle, StateIsStoredByType) {
  struct PendingUpdate {
    std::string version;
  };
  auto app = build(AppBuilder{});
  ASSERT_TRUE(app);
  // A lookup by type that finds nothing gives null here, whereas state() is used only once the
  // value is known to be stored.
  EXPECT_EQ(app->try_state<PendingUpdate>(), nullptr);
  EXPECT_TRUE(app->manage(PendingUpdate{"0.2.0"}));
  EXPECT_FALSE(app->manage(PendingUpdate{"0.3.0"}));  // the first value stays
  EXPECT_EQ(app->state<PendingUpdate>().version, "0.2.0");
  // XDG_DATA_HOME must be set when the tests run: building a path from a null pointer is undefined
  // behaviour. The profile folder is expected to exist as soon as the app is built, with no window
  // opened and no loop run.
  EXPECT_EQ(app->profile_dir(), std::filesystem::path(std::getenv("XDG_DATA_HOME")) / identifier);
  EXPECT_TRUE(std::filesystem::is_directory(app->profile_dir()));
}

TEST(AppLifecycle, WindowLabelsAreUnique) {
  auto app = build(AppBuilder{});
  ASSERT_TRUE(app);
  auto first = app->create_window(page_window("about:blank"));
  ASSERT_TRUE(first);
  // The second window differs from the first in nothing, so the label alone is what gets it
  // refused.
  auto second = app->create_window(page_window("about:blank"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "a window labelled `main` already exists");
  // The refused window has not taken the label over: the lookup still gives the first one. A label
  // nobody uses gives null, not an error.
  EXPECT_EQ(app->get_window("main"), *first);
  EXPECT_EQ(app->get_window("other"), nullptr);
}

// --- page scripts and the message path ---

TEST_F(PagesTest, InitScriptsRunInOrderBeforeThePageAndOnlyInTheTopFrame) {
  std::vector<std::string> log;
  Inbox inbox;
  AppBuilder builder;
  builder.extension(std::make_unique<Recorder>("extension", log))
      .page_scripts([](const std::string& label) {
        // This script assigns the array where the others extend it. If it ran after any of them it
        // would wipe their entries, so the expected list also proves that it ran first.
        return std::vector<std::string>{"window.zentikOrder = ['bridge:" + label + "'];"};
      })
      .on_page_message(inbox.handler());
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto options = page_window(server_->http_origin() + "/init.html");
  // These scripts call push on an array they do not create, so they work only after the page
  // scripts and the extension's script have run.
  options.init_scripts = {"window.zentikOrder.push('own-1');", "window.zentikOrder.push('own-2');"};
  auto window = open_window(*app, options);
  ASSERT_TRUE(window);
  // The window hook has already been called by the time create_window returns; nothing has been
  // pumped since the window was opened.
  EXPECT_EQ(log.back(), "window extension main");

  auto top = inbox.wait_for_json("from", "top");
  ASSERT_TRUE(top);
  EXPECT_EQ((*top)["order"], nlohmann::json({"bridge:main", "extension", "own-1", "own-2"}));
  auto frame = inbox.wait_for_json("from", "frame");
  ASSERT_TRUE(frame);
  // The frame did report, but without an order: the array was never made in its own window object.
  EXPECT_TRUE((*frame)["order"].is_null());
}

// The window's own page for a load that cannot reach its server stands in the engine's error
// page, and none of the window's scripts or its channel reach it: it cannot call the program.
TEST_F(PagesTest, TheUnreachablePageGetsNoScriptAndNoChannel) {
  Inbox inbox;
  AppBuilder builder;
  builder
      .page_scripts([](const std::string&) {
        return std::vector<std::string>{"window.zentikOrder = ['bridge'];"};
      })
      .on_page_message(inbox.handler());
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  // A port nobody listens on: taken from the system, then let go.
  const int port = e2e::free_loopback_port();
  ASSERT_GT(port, 0);
  // The fragment is there to show that the whole address, and not just the part sent to a server,
  // reaches the callback and stays the window's address.
  const std::string target = "http://127.0.0.1:" + std::to_string(port) + "/inbox#token=t";
  std::vector<std::string> asked;
  auto options = page_window(target);
  options.init_scripts = {"window.zentikOrder.push('own');"};
  options.unreachable_page = [&asked](const std::string& url) -> std::optional<std::string> {
    asked.push_back(url);
    // The page examines itself. It first tries to send a message, then writes what it can see into
    // its title, which the native side can read without any script or channel in the page.
    return "<!doctype html><title>unreachable</title><script>"
           "try { window.ipc.postMessage('from the unreachable page'); } catch (e) {}"
           "document.title = JSON.stringify({ipc: typeof window.ipc, order: window.zentikOrder"
           " || null, protocol: location.protocol, origin: origin});</script>";
  };
  auto window = open_window(*app, options);
  ASSERT_TRUE(window);

  nlohmann::json seen;
  ASSERT_TRUE(pump_until([&] {
    // Until the page's script has run, the title is not a JSON object; parsing without exceptions
    // lets the wait go on through whatever it holds before that.
    seen = nlohmann::json::parse(gtk::testing::page_title(*window), nullptr, false);
    return seen.is_object();
  })) << "the page never showed: "
      << gtk::testing::page_title(*window);
  // The two nulls differ. The order is a JSON null because no script made the array, while the
  // origin is the string "null", which is how a browser writes an opaque origin.
  EXPECT_EQ(seen, nlohmann::json({{"ipc", "undefined"},
                                  {"order", nullptr},
                                  {"protocol", "zentik-unreachable:"},
                                  {"origin", "null"}}));
  // For the address the load was for, fragment and all, which the window still names.
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), target);
  EXPECT_EQ(*window->url(), target);
  EXPECT_EQ(inbox.find("from the unreachable page"), nullptr);
}

TEST_F(PagesTest, MessageFromCrossOriginFrameCarriesTheFramesOwnUrl) {
  Inbox inbox;
  AppBuilder builder;
  builder.on_page_message(inbox.handler());
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  trust(*app);
  // The top page is served as localhost and its frame as 127.0.0.1. One server answers under both
  // names, but to the engine they are two origins.
  const std::string top_url = server_->https_origin("localhost") + "/frames.html";
  auto window = open_window(*app, page_window(top_url));
  ASSERT_TRUE(window);

  const Received* top = inbox.wait_for("from the top page");
  // These checks come before the next wait, since a newly arrived message may move the record that
  // `top` points to.
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->window, "main");
  EXPECT_EQ(top->message.frame_url, top_url);
  EXPECT_TRUE(top->message.main_frame);

  const Received* child = inbox.wait_for("from the cross-origin frame");
  ASSERT_NE(child, nullptr);
  // The address reported is that of the frame that sent the message, not that of the page around
  // it, so a handler can tell the two apart.
  EXPECT_EQ(child->message.frame_url, server_->https_origin("127.0.0.1") + "/frame_child.html");
  EXPECT_FALSE(child->message.main_frame);
}

// `window.ipc.postMessage` taken away by another window must not speak for the document that
// replaced the one it came from.
TEST_F(PagesTest, MessageFunctionOfAReplacedDocumentSendsNothing) {
  Inbox inbox;
  AppBuilder builder;
  builder.on_page_message(inbox.handler());
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto options = page_window(server_->http_origin() + "/blank.html");
  // The test needs a second window to keep the function alive across the navigation, so the rule
  // must let it open.
  options.new_window_rule = [](const std::string&) { return NewWindowDecision::allow; };
  auto window = open_window(*app, options);
  ASSERT_TRUE(window);
  ASSERT_NE(inbox.wait_for("loaded /blank.html"), nullptr);

  // An about:blank window takes the origin of the page that opened it, so the page may set a
  // property on it. The function is stored there because the page's own variables are lost when it
  // navigates.
  ASSERT_TRUE(
      window->eval("const keeper = window.open('about:blank', 'keeper');"
                   "keeper.kept = window.ipc.postMessage;"
                   "window.ipc.postMessage('kept');"));
  ASSERT_NE(inbox.wait_for("kept"), nullptr);
  // The changed query makes this a real load with a new document; changing only the fragment would
  // have kept the old one.
  ASSERT_TRUE(window->eval("location.href = '/blank.html?second';"));
  ASSERT_NE(inbox.wait_for("loaded /blank.html?second"), nullptr);

  // The new document finds the other window again by its name. "called" is posted only if the kept
  // function returns without throwing, while "after" is posted either way and marks the end of the
  // attempt.
  ASSERT_TRUE(window->eval(
      "try { window.open('', 'keeper').kept('stale'); window.ipc.postMessage('called'); }"
      "finally { window.ipc.postMessage('after'); }"));
  ASSERT_NE(inbox.wait_for("after"), nullptr);
  // Both halves matter: the old function can still be called without an error, and yet its message
  // does not arrive.
  EXPECT_NE(inbox.find("called"), nullptr);
  EXPECT_EQ(inbox.find("stale"), nullptr);
}

// --- the private scheme ---

struct SchemeLog {
  // The two lists grow together, one entry each per request, so the window at an index is the one
  // that made the request at that index.
  std::vector<SchemeRequest> requests;
  std::vector<std::shared_ptr<Window>> windows;
};

// Header names are compared without regard to case, and names of different length never match. The
// pointer leads into the given request; for a logged request it is good until the next one is
// added to the log.
const std::string* header(const SchemeRequest& request, std::string_view name) {
  for (const auto& h : request.headers) {
    if (std::equal(h.name.begin(), h.name.end(), name.begin(), name.end(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return &h.value;
    }
  }
  return nullptr;
}

SchemeHandler echo_handler(SchemeLog& log) {
  return [&log](const std::shared_ptr<Window>& window, SchemeRequest request,
                SchemeResponder respond) {
    // Stored as a copy, because the body is still needed below for the echo.
    log.requests.push_back(request);
    log.windows.push_back(window);

    SchemeResponse response;
    // The page's origin differs from that of the scheme, so the engine hands the answer to the
    // page only with the allow-origin header. Of the two custom headers only X-Exposed is listed
    // as readable, which lets a test check that X-Hidden stays out of reach.
    response.headers = {{"Access-Control-Allow-Origin", "*"},
                        {"Access-Control-Expose-Headers", "X-Exposed"},
                        {"X-Exposed", "seen"},
                        {"X-Hidden", "unseen"},
                        {"Content-Type", "application/json"}};
    response.body = request.body;  // echo
    respond(std::move(response));
  };
}

TEST_F(PagesTest, SchemeGetsMethodHeadersBodyAndOriginAndPageSeesOnlyExposedHeaders) {
  Inbox inbox;
  SchemeLog log;
  AppBuilder builder;
  builder.register_scheme("ipc", echo_handler(log)).on_page_message(inbox.handler());
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto window = open_window(*app, page_window(server_->http_origin() + "/fetch.html"));
  ASSERT_TRUE(window);

  auto answer = inbox.wait_for_json("from", "fetch");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->contains("error")) << answer->dump();
  EXPECT_EQ((*answer)["status"], 200);
  EXPECT_EQ((*answer)["exposed"], "seen");
  EXPECT_TRUE((*answer)["hidden"].is_null());
  // The echo makes the round trip visible: the numbers the page sent come back to it as the
  // answer's body.
  EXPECT_EQ((*answer)["body"], nlohmann::json({{"numbers", {1, 2, 3}}}));

  // Looks for the POST by method because the engine may send requests of its own for the same
  // call, such as a CORS preflight.
  auto post = std::find_if(log.requests.begin(), log.requests.end(),
                           [](const SchemeRequest& r) { return r.method == "POST"; });
  ASSERT_NE(post, log.requests.end());
  // The address arrives as the page wrote it, with %3A and %7C still encoded; a handler that wants
  // the colon and the bar has to decode them.
  EXPECT_EQ(post->uri, "ipc://localhost/plugin%3Atest%7Cecho");
  ASSERT_NE(header(*post, "Origin"), nullptr);
  EXPECT_EQ(*header(*post, "Origin"), server_->http_origin());
  ASSERT_NE(header(*post, "X-Call"), nullptr);
  EXPECT_EQ(*header(*post, "X-Call"), "42");
  EXPECT_EQ(std::string(post->body.begin(), post->body.end()), R"({"numbers":[1,2,3]})");
  // The position of the POST in one list is used to find its window in the other.
  EXPECT_EQ(log.windows[static_cast<std::size_t>(post - log.requests.begin())], window);
  // Requests with other methods are only printed. Whether the engine sends them is its own affair,
  // so they must not fail the test.
  for (const auto& request : log.requests) {
    if (request.method != "POST")
      std::printf("note: the engine also sent %s\n", request.method.c_str());
  }
}

TEST_F(PagesTest, HttpsPageCanPostJsonToTheSecureScheme) {
  Inbox inbox;
  SchemeLog log;
  AppBuilder builder;
  builder.register_scheme("ipc", echo_handler(log)).on_page_message(inbox.handler());
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  // Has to come before the window is opened, or the page itself would not load over https.
  trust(*app);
  const std::string origin = server_->https_origin("localhost");
  auto window = open_window(*app, page_window(origin + "/fetch.html"));
  ASSERT_TRUE(window);

  auto answer = inbox.wait_for_json("from", "fetch");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->contains("error")) << answer->dump();
  EXPECT_EQ((*answer)["body"], nlohmann::json({{"numbers", {1, 2, 3}}}));
  ASSERT_FALSE(log.requests.empty());
  ASSERT_NE(header(log.requests.back(), "Origin"), nullptr);
  EXPECT_EQ(*header(log.requests.back(), "Origin"), origin);
}

// The page bridge answers and streams through scripts the native side runs in the page; their
// requests must carry the page's origin like the page's own.
TEST_F(PagesTest, ScriptsRunByTheNativeSideFetchWithThePagesOrigin) {
  Inbox inbox;
  SchemeLog log;
  AppBuilder builder;
  builder.register_scheme("ipc", echo_handler(log)).on_page_message(inbox.handler());
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto window = open_window(*app, page_window(server_->http_origin() + "/blank.html"));
  ASSERT_TRUE(window);
  ASSERT_NE(inbox.wait_for("loaded /blank.html"), nullptr);
  // On failure the page posts the error's text instead of "answered", so the wait below then ends
  // without a match.
  ASSERT_TRUE(window->eval(
      "fetch('ipc://localhost/x', { method: 'POST', body: '[]' })"
      "  .then(() => window.ipc.postMessage('answered'), (e) => window.ipc.postMessage('' + e));"));
  ASSERT_NE(inbox.wait_for("answered"), nullptr);
  // A POST with a plain text body and no custom headers needs no CORS preflight, so exactly one
  // request is expected.
  ASSERT_EQ(log.requests.size(), 1u);
  ASSERT_NE(header(log.requests[0], "Origin"), nullptr);
  EXPECT_EQ(*header(log.requests[0], "Origin"), server_->http_origin());
}

TEST_F(PagesTest, UnansweredSchemeRequestWaitsUntilThePageGoesAway) {
  Inbox inbox;
  int seen = 0;
  AppBuilder builder;
  builder
      .register_scheme("ipc",
                       [&](const std::shared_ptr<Window>&, SchemeRequest, SchemeResponder) {
                         ++seen;  // the responder is dropped: no answer, ever
                       })
      .on_page_message(inbox.handler());
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto window = open_window(*app, page_window(server_->http_origin() + "/blank.html"));
  ASSERT_TRUE(window);
  ASSERT_NE(inbox.wait_for("loaded /blank.html"), nullptr);
  ASSERT_TRUE(window->eval(
      "fetch('ipc://localhost/x', { method: 'POST', body: '{}' })"
      "  .then(() => window.ipc.postMessage('answered'), () => window.ipc.postMessage('failed'));"
      "window.ipc.postMessage('sent');"));
  ASSERT_NE(inbox.wait_for("sent"), nullptr);
  // "sent" only shows that the page has started the fetch. The request reaches the handler on its
  // own time, so the test waits until it is counted as parked before it checks that the page got
  // neither an answer nor a failure.
  ASSERT_TRUE(pump_until([&] { return gtk::testing::parked_scheme_requests(*window) == 1; }));
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(inbox.find("answered"), nullptr);
  EXPECT_EQ(inbox.find("failed"), nullptr);

  // The page that was waiting is replaced. The count must fall back to 0, or unanswered requests
  // would pile up over the window's life.
  ASSERT_TRUE(window->navigate(server_->http_origin() + "/popup.html"));
  EXPECT_TRUE(pump_until([&] { return gtk::testing::parked_scheme_requests(*window) == 0; }));
}

// --- navigation and new-window rules ---

TEST_F(PagesTest, CancelledNavigationKeepsThePage) {
  Inbox inbox;
  std::vector<std::string> asked;
  AppBuilder builder;
  builder.on_page_message(inbox.handler());
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto options = page_window(server_->http_origin() + "/blank.html");
  std::vector<std::string> cancelled;
  options.navigation_rule.decide = [&](const std::string& url) {
    asked.push_back(url);
    return url.find("/api/auth-bridge/start") != std::string::npos ? NavigationDecision::cancel
                                                                   : NavigationDecision::allow;
  };
  options.navigation_rule.cancelled = [&](const std::string& url) { cancelled.push_back(url); };
  auto window = open_window(*app, options);
  ASSERT_TRUE(window);
  ASSERT_NE(inbox.wait_for("loaded /blank.html"), nullptr);
  // The rule is asked about the window's very first load too, so a rule that refuses the start
  // address would leave the window without its page.
  EXPECT_EQ(asked.front(), server_->http_origin() + "/blank.html");

  ASSERT_TRUE(window->eval("location.href = '/api/auth-bridge/start?to=desktop';"));
  // Two questions are expected by now: the first load and this attempt.
  ASSERT_TRUE(pump_until([&] { return asked.size() == 2; }));
  EXPECT_EQ(asked.back(), server_->http_origin() + "/api/auth-bridge/start?to=desktop");
  ASSERT_TRUE(pump_until([&] { return !cancelled.empty(); }));
  // The callback is told once, with the same address the rule was asked about.
  EXPECT_EQ(cancelled, std::vector<std::string>{asked.back()});
  // The answer has to come from a script that runs in the old page, so it shows both that the page
  // is still there and that it still works.
  ASSERT_TRUE(window->eval("window.ipc.postMessage('still at ' + location.pathname);"));
  EXPECT_NE(inbox.wait_for("still at /blank.html"), nullptr);

  // An allowed navigation goes ahead.
  ASSERT_TRUE(window->eval("location.href = '/popup.html';"));
  EXPECT_TRUE(pump_until([&] { return window->url().value_or("").ends_with("/popup.html"); }));
}

TEST_F(PagesTest, NewWindowRuleAllowsAnEngineWindowAndDenyOpensNothing) {
  Inbox inbox;
  std::vector<std::string> asked;
  AppBuilder builder;
  builder.on_page_message(inbox.handler());
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto options = page_window(server_->http_origin() + "/blank.html");
  options.new_window_rule = [&](const std::string& url) {
    asked.push_back(url);
    return url.ends_with("/popup.html") ? NewWindowDecision::allow : NewWindowDecision::deny;
  };
  auto window = open_window(*app, options);
  ASSERT_TRUE(window);
  ASSERT_NE(inbox.wait_for("loaded /blank.html"), nullptr);
  // Counted once the first page has loaded, so that only windows opened by the steps below make a
  // difference.
  const std::size_t before = gtk::testing::toplevel_window_count();

  ASSERT_TRUE(window->eval(
      "window.ipc.postMessage('denied gives ' + window.open('https://elsewhere.invalid/'));"));
  // A denied window.open returns null to the page, which joined to the text gives "denied gives
  // null".
  ASSERT_NE(inbox.wait_for("denied gives null"), nullptr);
  EXPECT_EQ(asked.back(), "https://elsewhere.invalid/");
  EXPECT_EQ(gtk::testing::toplevel_window_count(), before);

  ASSERT_TRUE(window->eval(
      "window.ipc.postMessage('allowed is ' + (window.open('/popup.html') !== null));"));
  ASSERT_NE(inbox.wait_for("allowed is true"), nullptr);
  // The page asked for '/popup.html', but the rule gets the full address, so rules can compare
  // origins.
  EXPECT_EQ(asked.back(), server_->http_origin() + "/popup.html");
  EXPECT_TRUE(pump_until([&] { return gtk::testing::toplevel_window_count() == before + 1; }));
  EXPECT_EQ(app->windows().size(), 1u);  // the engine's window is not ours
}

// --- window operations under a window manager ---

template <class F>
bool wait_state(F query, bool expected) {
  return pump_until([&] {
    // A query that fails or has no value counts as not there yet. Waiting for false therefore
    // needs a real answer of false, not a missing one.
    auto value = query();
    return value && *value == expected;
  });
}

TEST(WindowOperations, ShowHideMinimizeMaximizeFullscreenUnderOpenbox) {
  auto app = build(AppBuilder{});
  ASSERT_TRUE(app);
  auto options = page_window("about:blank");
  options.visible = false;
  options.decorations = false;
  // The minimum height of 560 is more than the 480 that page_window asks for, while the minimum
  // width of 380 is less than its 640. The window must therefore come up as 640 by 560.
  options.min_inner_size = LogicalSize{380, 560};
  auto window = open_window(*app, options);
  ASSERT_TRUE(window);
  std::vector<WindowEvent> events;
  window->on_event([&](Window&, WindowEvent& event) { events.push_back(event); });
  // Waits for an event of the same type and value as `wanted`. It searches everything recorded so
  // far, so an event that came before the call counts as well.
  auto saw = [&](auto wanted) {
    return pump_until([&] {
      return std::any_of(events.begin(), events.end(), [&](const WindowEvent& event) {
        auto* seen = std::get_if<decltype(wanted)>(&event);
        // Each event type keeps its value in a different field, so the comparison is chosen at
        // compile time. The last branch takes types with a `focused` field; an event with another
        // field needs a branch of its own.
        if constexpr (std::is_same_v<decltype(wanted), Moved>) {
          return seen != nullptr && seen->position == wanted.position;
        } else if constexpr (std::is_same_v<decltype(wanted), Resized>) {
          return seen != nullptr && seen->size == wanted.size;
        } else {
          return seen != nullptr && seen->focused == wanted.focused;
        }
      });
    });
  };
  EXPECT_EQ(window->is_visible(), false);
  EXPECT_EQ(window->is_decorated(), false);
  EXPECT_EQ(window->is_resizable(), true);
  EXPECT_FALSE(window->focus());  // a hidden window cannot take the focus

  ASSERT_TRUE(window->show());
  EXPECT_EQ(window->is_visible(), true);
  // A shown window may not have its size yet, so the size is read only once it is above zero.
  ASSERT_TRUE(pump_until([&] { return window->inner_size().value_or(PhysicalSize{}).width > 0; }));
  // The minimum inner size holds even against an explicit request.
  auto size = window->inner_size();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 640u);
  EXPECT_EQ(size->height, 560u);

  // The calls only ask the window manager for a change, so each new state is waited for before the
  // next one is asked for.
  ASSERT_TRUE(window->maximize());
  EXPECT_TRUE(wait_state([&] { return window->is_maximized(); }, true));
  ASSERT_TRUE(window->unmaximize());
  EXPECT_TRUE(wait_state([&] { return window->is_maximized(); }, false));

  ASSERT_TRUE(window->set_fullscreen(true));
  EXPECT_TRUE(wait_state([&] { return window->is_fullscreen(); }, true));
  ASSERT_TRUE(window->set_fullscreen(false));
  EXPECT_TRUE(wait_state([&] { return window->is_fullscreen(); }, false));

  ASSERT_TRUE(window->minimize());
  EXPECT_TRUE(wait_state([&] { return window->is_minimized(); }, true));
  ASSERT_TRUE(window->unminimize());
  EXPECT_TRUE(wait_state([&] { return window->is_minimized(); }, false));
  ASSERT_TRUE(window->focus());
  EXPECT_TRUE(wait_state([&] { return window->is_focused(); }, true));
  EXPECT_TRUE(saw(Focused{true}));

  ASSERT_TRUE(window->set_outer_position({200, 150}));
  EXPECT_TRUE(pump_until([&] {
    return window->outer_position().value_or(PhysicalPosition{}) == PhysicalPosition{200, 150};
  }));
  EXPECT_TRUE(saw(Moved{{200, 150}}));
  ASSERT_TRUE(window->set_inner_size({700, 600}));
  EXPECT_TRUE(pump_until([&] {
    return window->inner_size().value_or(PhysicalSize{}) == PhysicalSize{700, 600};
  }));
  EXPECT_TRUE(saw(Resized{{700, 600}}));

  auto monitors = window->monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 1u);
  // Ties the test to a display with one screen of 1600 by 1000; run on another display it fails
  // here.
  EXPECT_EQ(monitors->front().size, (PhysicalSize{1600, 1000}));

  ASSERT_TRUE(window->hide());
  EXPECT_EQ(window->is_visible(), false);

  ASSERT_TRUE(window->destroy());
  // Nothing is pumped in between, so the event must have been delivered before destroy() returned,
  // and be the last one.
  EXPECT_TRUE(std::holds_alternative<Destroyed>(events.back()));
  EXPECT_EQ(app->get_window("main"), nullptr);
}

// Without a native frame the window still has edges: each side and corner shows its pointer
// shape and resizes the window from there, down to the minimum size; maximized, they are gone.
TEST(WindowOperations, AFramelessWindowResizesFromItsEdges) {
  auto app = build(AppBuilder{});
  ASSERT_TRUE(app);
  auto options = page_window("about:blank");
  options.decorations = false;
  options.inner_size = LogicalSize{600, 500};
  options.min_inner_size = LogicalSize{380, 400};
  auto window = open_window(*app, options);
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->set_outer_position({100, 100}));
  // Position and size must both match at the same moment. Dragging a left or top edge changes the
  // two together, so checking one alone could pass halfway.
  auto at = [&](PhysicalPosition position, PhysicalSize size) {
    return pump_until([&] {
      return window->outer_position().value_or(PhysicalPosition{}) == position &&
             window->inner_size().value_or(PhysicalSize{}) == size;
    });
  };
  ASSERT_TRUE(at({100, 100}, {600, 500}));
  pump_for(300ms);

  struct Case {
    const char* shape;
    int x, y;    // where to press, relative to the window's top-left corner
    int dx, dy;  // how far to drag
    PhysicalPosition position;
    PhysicalSize size;  // afterwards
  };
  // Each row starts from where the row before left the window. The "w" row begins at (100, 100)
  // with 650 by 500; dragging its left edge by -40 moves x to 60 and makes the width 690, while
  // the right edge stays at 750. The last row would give 670 - 600 = 70, which the minimum turns
  // into 380. Adding or reordering rows means working out all the later ones again.
  const Case cases[] = {
      {"e-resize", 598, 250, 100, 0, {100, 100}, {700, 500}},
      {"s-resize", 300, 498, 0, 50, {100, 100}, {700, 550}},
      {"se-resize", 697, 547, -50, -50, {100, 100}, {650, 500}},
      {"w-resize", 1, 250, -40, 0, {60, 100}, {690, 500}},
      {"n-resize", 300, 1, 0, -30, {60, 70}, {690, 530}},
      {"nw-resize", 2, 2, 20, 20, {80, 90}, {670, 510}},
      // Not below the minimum inner size, however far the pointer goes.
      {"e-resize", 668, 250, -600, 0, {80, 90}, {380, 510}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    // Read again for each row, because the drags move the window and xdotool works in screen
    // coordinates.
    const auto origin = *window->outer_position();
    const int x = origin.x + c.x;
    const int y = origin.y + c.y;
    ASSERT_TRUE(run_tool("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)));
    EXPECT_TRUE(pump_until([&] { return pointer_shape() == c.shape; })) << pointer_shape();
    ASSERT_TRUE(run_tool("xdotool mousedown 1"));
    // The window manager has taken the pointer: the resize has begun.
    ASSERT_TRUE(pump_until([] { return e2e::pointer_grabbed(); }));
    // The drag is made in two moves with a pause between them, so the window manager sees the
    // pointer on its way before the button is let go.
    ASSERT_TRUE(run_tool("xdotool mousemove " + std::to_string(x + c.dx / 2) + " " +
                         std::to_string(y + c.dy / 2)));
    pump_for(100ms);
    ASSERT_TRUE(run_tool("xdotool mousemove " + std::to_string(x + c.dx) + " " +
                         std::to_string(y + c.dy) + " mouseup 1"));
    EXPECT_TRUE(at(c.position, c.size))
        << "at " << window->outer_position()->x << "," << window->outer_position()->y << " size "
        << window->inner_size()->width << "x" << window->inner_size()->height;
  }

  // Away from the edges the page keeps its own pointer.
  ASSERT_TRUE(run_tool("xdotool mousemove 300 300"));
  EXPECT_TRUE(pump_until([] { return pointer_shape().find("resize") == std::string::npos; }));

  ASSERT_TRUE(window->maximize());
  ASSERT_TRUE(wait_state([&] { return window->is_maximized(); }, true));
  pump_for(300ms);
  const auto size = *window->inner_size();
  // Two pixels from the right edge, the same distance at which the first drag found its resize
  // shape.
  ASSERT_TRUE(run_tool("xdotool mousemove " + std::to_string(size.width - 2) + " 300"));
  // The test expects nothing to happen, and there is no condition to wait for. A fixed time gives
  // a wrong shape the chance to appear.
  pump_for(300ms);
  EXPECT_EQ(pointer_shape().find("resize"), std::string::npos) << pointer_shape();
}

TEST(WindowOperations, CloseRequestCanBeCancelledAndTheWindowHidden) {
  std::vector<std::string> events;
  AppBuilder builder;
  builder.on_window_event([&](Window& window, WindowEvent& event) {
    // Only "main" refuses to close, so the window "other" further down shows what happens when
    // nobody objects.
    if (auto* close = std::get_if<CloseRequested>(&event); close && window.label() == "main") {
      events.push_back("close requested");
      close->prevent_close();
      (void)window.hide();
    }
  });
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto window = open_window(*app, page_window("about:blank"));
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_state([&] { return window->is_visible(); }, true));
  // The focus is asked for again at each check until it is there, because the key press below goes
  // to whichever window is active.
  ASSERT_TRUE(pump_until([&] {
    (void)window->focus();
    return window->is_focused().value_or(false);
  }));

  // The user's way: the window manager's close key sends the window a delete request. On a
  // loaded machine openbox now and then takes no action on the key although the window is active
  // and has the input focus before and after it (about one run in a hundred): while no request
  // has come, the key is pressed again. A program that ignored the request fails all the same.
  auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_tool("xdotool key alt+F4"));
  ASSERT_TRUE(pump_until([&] {
    if (events.empty() && std::chrono::steady_clock::now() - pressed > std::chrono::seconds(3)) {
      pressed = std::chrono::steady_clock::now();
      (void)run_tool("xdotool key alt+F4");
    }
    return !events.empty();
  }));
  EXPECT_EQ(window->is_visible(), false);
  EXPECT_FALSE(window->is_destroyed());
  EXPECT_EQ(app->get_window("main"), window);
  // The key may have been pressed more than once, so the number of requests so far is not fixed;
  // the next check only counts on from here.
  const std::size_t from_the_window_manager = events.size();

  // The program's way behaves the same.
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(window->close());
  // No pumping is needed: the handler has run by the time close() returns.
  EXPECT_EQ(events.size(), from_the_window_manager + 1);
  EXPECT_FALSE(window->is_destroyed());

  // A window whose close nobody prevents is destroyed and leaves the application.
  auto other = open_window(*app, page_window("about:blank", "other"));
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->close());
  EXPECT_TRUE(other->is_destroyed());
  EXPECT_EQ(app->get_window("other"), nullptr);
  // The pointer still keeps the object alive after the window is gone, and calls on it give an
  // error.
  EXPECT_FALSE(other->show());
}

TEST_F(PagesTest, MoveDragStartsFromThePagesMousedown) {
  Inbox inbox;
  // Has two layers: empty until the page has reported the press, then the result of starting the
  // drag.
  std::optional<Result<void>> drag;
  AppBuilder builder;
  builder.on_page_message([&](Window& window, const PageMessage& message) {
    // The drag has to be started while the button is down, so it is done right in the handler of
    // the page's message.
    if (message.text == "mousedown") drag = window.begin_move_drag();
  });
  auto app = build(std::move(builder));
  ASSERT_TRUE(app);
  auto options = page_window(server_->http_origin() + "/drag.html");
  options.decorations = false;
  auto window = open_window(*app, options);
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return window->url().value_or("").ends_with("/drag.html"); }));
  ASSERT_TRUE(window->set_outer_position({100, 100}));
  ASSERT_TRUE(pump_until([&] {
    return window->outer_position().value_or(PhysicalPosition{}) == PhysicalPosition{100, 100};
  }));
  pump_for(300ms);  // let the page paint so that it receives the pointer

  // No button is held yet, so the call must be refused with a clear message instead of starting a
  // drag nobody controls.
  auto no_press = window->begin_move_drag();
  ASSERT_FALSE(no_press);
  EXPECT_EQ(no_press.error().message, "no mouse button is held down on the window");

  ASSERT_TRUE(run_tool("xdotool mousemove 300 300 mousedown 1"));
  ASSERT_TRUE(pump_until([&] { return drag.has_value(); }));
  EXPECT_TRUE(*drag) << drag->error().message;
  ASSERT_TRUE(run_tool("xdotool mousemove 350 340"));
  pump_for(200ms);
  ASSERT_TRUE(run_tool("xdotool mousemove 420 380 mouseup 1"));
  // The pointer went from (300, 300) to (420, 380), which is 120 across and 80 down, so the window
  // must go from (100, 100) to (220, 180).
  EXPECT_TRUE(pump_until([&] {
    return window->outer_position().value_or(PhysicalPosition{}) == PhysicalPosition{220, 180};
  })) << "window at "
      << window->outer_position()->x << "," << window->outer_position()->y;
}

TEST_F(PagesTest, CookiesSurviveARestartInTheProfileFolder) {
  // Each pass builds its own app and destroys it at the end, so the second pass is a restart on
  // the same profile folder and expects the cookie back.
  for (const char* expected : {"", "zentik_session=kept"}) {
    Inbox inbox;
    AppBuilder builder;
    builder.on_page_message(inbox.handler());
    auto app = build(std::move(builder));
    ASSERT_TRUE(app);
    auto window = open_window(*app, page_window(server_->http_origin() + "/cookie.html"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(pump_until([&] { return !inbox.messages.empty(); }));
    EXPECT_EQ(inbox.messages.front().message.text, expected);
    // The network process writes the cookie store on its own time; wait until it holds ours.
    const auto store = app->profile_dir() / "cookies.sqlite";
    // The pass must not end before the cookie is on disk, or the second app might start without
    // it.
    EXPECT_TRUE(pump_until([&] {
      // SQLite may keep fresh writes in the -wal file for a while before they move to the main
      // file, so both are searched for the cookie's name. A file that does not exist yet reads as
      // no bytes and simply does not match.
      for (const auto& file : {store, std::filesystem::path(store.string() + "-wal")}) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find("zentik_session") != std::string::npos) return true;
      }
      return false;
    }));
  }
}

}  // namespace
}  // namespace zentik::shell
