// What the program's real-window tests drive: the tests' build of the program as a child
// process with folders of its own, the hosted application's stand-in (app_server.py) with the
// pages' reports and the steps a test queues for a page, and the X11 side of the main window.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/support/e2e.hpp"

namespace zentik::e2e::app {

using nlohmann::json;
using namespace std::chrono_literals;

// How long a test waits for something that should happen. It bounds a broken test; it measures
// nothing.
inline constexpr std::chrono::milliseconds kPatience = 30s;

// The invoke key the tests' program runs with (known_invoke_key.cpp); pages/harness.js holds the
// same text as `window.__harness.invokeKey`, since no page can read the key from the bridge.
inline constexpr const char* kKnownInvokeKey = "e2e.known-invoke/key";

// Polls `done` until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience);

// The per-user folders a run of the program sees (XDG data, config, cache and runtime): runs
// that share one share an instance lock, a profile and a window-state file.
class UserFolders {
 public:
  UserFolders();
  std::map<std::string, std::string> environment() const;
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// The tests' program, started with `arguments`; ended (SIGTERM) when the value goes.
class Program {
 public:
  struct Options {
    std::vector<std::string> arguments;
    bool with_display = true;
    std::map<std::string, std::string> environment;  // more variables for the program
  };

  Program(const UserFolders& folders, Options options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running();
  // The exit status once the process has ended by itself within `limit`; -1 for a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = kPatience);
  std::string error_output() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_;
};

// The hosted application on the program's loopback APP_URL, serving tests/e2e/app/pages with
// `index` at "/".
class AppServer {
 public:
  explicit AppServer(const std::string& index);
  ~AppServer();
  AppServer(const AppServer&) = delete;
  AppServer& operator=(const AppServer&) = delete;

  bool ok() const { return listening_; }
  static std::string origin();  // APP_URL of the tests' program

  // The first report (old or new) that `match` accepts.
  std::optional<json> wait_report(const std::function<bool(const json&)>& match,
                                  std::chrono::milliseconds limit = kPatience);
  std::vector<json> reports_of(const std::string& kind);
  // A page that has loaded, and not the one given: its "ready" report.
  std::optional<json> wait_ready(const std::string& other_than = "");

  // Runs a step in the page with id `page` and waits for its outcome: {"ok": true, "value": ...}
  // or {"ok": false, "error": "..."}.
  json invoke(const std::string& page, const std::string& cmd, json payload = json::object(),
              json options = nullptr);
  // `code` is the body of an async function run in the page; its result is the value.
  json eval(const std::string& page, const std::string& code);

 private:
  json step(const std::string& page, json step);
  void read_available(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
  bool listening_ = false;
  std::string pending_;
  std::vector<json> reports_;
  int next_step_ = 1;
};

// The main window as the window manager has it: a managed client window titled "Zentik".
struct WindowInfo {
  unsigned long id = 0;
  bool viewable = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::vector<std::string> states;  // _NET_WM_STATE atoms, e.g. "_NET_WM_STATE_HIDDEN"

  bool has_state(const std::string& state) const;
  bool maximized() const;
  bool minimized() const;
};
std::optional<WindowInfo> main_window();
bool shown(const std::optional<WindowInfo>& window);
// Whether `window` has the keyboard: the window manager holds it active and the X server's input
// focus is on it. Only then does a key the window manager binds, such as Alt+F4 (Close), act on
// this window; before, the manager applies it to whatever it holds active, or to nothing.
bool has_keyboard(const WindowInfo& window);

// Runs a shell command; true when it ends with status 0.
bool run_tool(const std::string& command);
// Runs a shell command; what it wrote to its standard output.
std::string capture_tool(const std::string& command);
// Starts a shell command that is `exec`'s, without waiting: its process id (-1 on failure).
pid_t spawn_tool(const std::string& command);

}  // namespace zentik::e2e::app
