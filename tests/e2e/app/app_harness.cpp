/*
 * Runs the tests' program and a Python test server as child processes and reads the X11 side
 * through command-line tools. A test starts the server first, then the program with an environment
 * pointing into the test's own folders. Steps go to the server's standard input as JSON lines, and
 * the pages' reports come back on its standard output, where they are collected and matched by
 * kind, page or step id. Waiting is polling against a steady-clock deadline, and nothing reads in
 * the background: reports arrive only while a caller waits or asks for them. Each process owner
 * ends and reaps its child in its destructor.
 */
#include "tests/e2e/app/app_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace zentik::e2e::app {

namespace {

namespace fs = std::filesystem;

// The environment of this process with `changes` applied; an empty value removes the variable.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes) {
  // Keyed by name so that a change replaces the inherited value instead of adding a second entry.
  // The split is at the first '=', so "A=b=c" gives the name A and the value "b=c".
  std::map<std::string, std::string> all;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) all[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value.empty()) {
      all.erase(name);
    } else {
      all[name] = value;
    }
  }
  std::vector<std::string> flat;
  for (const auto& [name, value] : all) flat.push_back(name + "=" + value);
  return flat;
}

// The pointers borrow the strings' own buffers, so `texts` must stay alive and unchanged while
// they are used. The closing null ends the list, as argv and envp require.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Gives standard output only and drops the exit status: a command that fails without output looks
// the same as one with nothing to say.
std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, read);
  pclose(pipe);
  return out;
}

// The number after `label` on its line of `text`.
std::optional<long> number_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  // strtol skips the blanks after the label and stops at the first character that is no digit:
  // "Width: 1200" with the label "Width:" gives 1200.
  return std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

std::string hex_id(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

std::vector<unsigned long> managed_windows() {
  const std::string list = capture("xprop -root -notype _NET_CLIENT_LIST 2>/dev/null");
  std::vector<unsigned long> ids;
  const auto hash = list.find('#');
  if (hash == std::string::npos) return ids;
  // The ids follow the '#', as in "window id # 0x1c00003, 0x1e00007". strtoul skips the blank
  // before each and accepts the 0x prefix in base 16.
  std::istringstream items(list.substr(hash + 1));
  std::string item;
  while (std::getline(items, item, ',')) {
    ids.push_back(std::strtoul(item.c_str(), nullptr, 16));
  }
  return ids;
}

}  // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so even a limit of zero tests it once. The wait
  // can overrun the limit by one sleep and one call of `done`.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// --- UserFolders ---

UserFolders::UserFolders() {
  for (const char* name : {"data", "config", "cache", "state", "runtime"}) {
    fs::create_directories(dir_.path() / name);
  }
  fs::permissions(dir_.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
}

std::map<std::string, std::string> UserFolders::environment() const {
  return {
      {"XDG_DATA_HOME", (dir_.path() / "data").string()},
      {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
      {"XDG_CACHE_HOME", (dir_.path() / "cache").string()},
      {"XDG_STATE_HOME", (dir_.path() / "state").string()},
      {"XDG_RUNTIME_DIR", (dir_.path() / "runtime").string()},
  };
}

// --- Program ---

Program::Program(const UserFolders& folders, Options options) {
  // Counted over the whole test process, so two runs that share folders still write separate logs:
  // program-1.log, program-2.log.
  static int runs = 0;
  output_ = folders.root() / ("program-" + std::to_string(++runs) + ".log");

  auto changes = folders.environment();
  changes["NO_AT_BRIDGE"] = "1";
  changes["ZENTIK_E2E_INVOKE_KEY"] = kKnownInvokeKey;
  if (!options.with_display) changes["DISPLAY"] = "";
  // Applied last, so a test's own variables win over the folders and the fixed ones. An empty
  // value here takes the variable away altogether.
  for (const auto& [name, value] : options.environment) changes[name] = value;
  std::vector<std::string> environment = environment_with(changes);
  std::vector<std::string> argv{ZENTIK_E2E_PROGRAM};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The child carries out the actions in the order they were added: standard output must already
  // be the log file when standard error is made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  // The temporary pointer lists live until the call returns, which is long enough. On failure
  // `pid_` stays -1, which is what started() reports.
  if (posix_spawn(&pid, argv.front().c_str(), &actions, nullptr, pointers_to(argv).data(),
                  pointers_to(environment).data()) == 0) {
    pid_ = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() {
  // A stored status means the child has been reaped; its number may belong to another process by
  // now, so it must not be signalled.
  if (pid_ <= 0 || status_) return;
  kill(pid_, SIGTERM);
  if (!wait_exit(10s)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Program::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  // This also reaps the child. Its status can be collected only once, so it is kept in `status_`
  // for later calls and for the destructor.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return true;
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds limit) {
  (void)wait_until([&] { return !running(); }, limit);
  // Empty when the process still runs at the limit, and also, without any waiting, when it was not
  // started.
  return status_;
}

std::string Program::error_output() const {
  std::ifstream in(output_, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// --- AppServer ---

AppServer::AppServer(const std::string& index) {
  // A server that has died must fail the test, not kill it.
  signal(SIGPIPE, SIG_IGN);
  int in[2];
  int out[2];
  // Close-on-exec keeps our ends out of programs spawned later; a copy of the write end held there
  // would keep the server's input open after we close ours. The copies made by dup2 for the server
  // do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  std::vector<std::string> argv{"python3", ZENTIK_E2E_APP_DIR "/app_server.py",
                                "--port",  std::to_string(ZENTIK_E2E_APP_PORT),
                                "--root",  ZENTIK_E2E_APP_DIR "/pages",
                                "--index", index};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "python3", &actions, nullptr, pointers_to(argv).data(), environ) == 0) {
    pid_ = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The server has its own copies now. Were out[1] left open here, reading would not report the
  // end of output when the server dies.
  close(in[0]);
  close(out[1]);
  to_server_ = in[1];
  from_server_ = out[0];
  if (pid_ <= 0) return;

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!listening_ && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{from_server_, POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(from_server_, buffer, sizeof buffer);
    if (got <= 0) break;  // it ended: most likely the port is taken
    pending_.append(buffer, static_cast<std::size_t>(got));
    // Searched in everything received so far, since the message may arrive split over several
    // reads.
    listening_ = pending_.find("\"listening\"") != std::string::npos;
  }
  // Drops the start-up message so that it is not taken for the beginning of a report line.
  pending_.clear();
}

AppServer::~AppServer() {
  if (to_server_ >= 0) close(to_server_);
  if (from_server_ >= 0) close(from_server_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string AppServer::origin() {
  return "http://127.0.0.1:" + std::to_string(ZENTIK_E2E_APP_PORT);
}

void AppServer::read_available(std::chrono::milliseconds wait) {
  pollfd readable{from_server_, POLLIN, 0};
  if (poll(&readable, 1, static_cast<int>(wait.count())) <= 0) return;
  char buffer[65536];
  const ssize_t got = read(from_server_, buffer, sizeof buffer);
  if (got <= 0) return;
  pending_.append(buffer, static_cast<std::size_t>(got));
  std::size_t end = 0;
  // Only complete lines are parsed; a partial one stays in `pending_` until a later read brings
  // its newline. Text that is not valid JSON yields a discarded value instead of an exception and
  // is skipped.
  while ((end = pending_.find('\n')) != std::string::npos) {
    auto line = json::parse(pending_.substr(0, end), nullptr, false);
    pending_.erase(0, end + 1);
    if (line.is_object() && line.contains("report")) reports_.push_back(line["report"]);
  }
}

std::optional<json> AppServer::wait_report(const std::function<bool(const json&)>& match,
                                           std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // An index, because reading appends to `reports_` and may move its elements. It also keeps each
  // report from being matched twice within one wait. Reports are not consumed, so a later wait
  // sees the old ones again.
  std::size_t checked = 0;
  for (;;) {
    for (; checked < reports_.size(); ++checked) {
      if (match(reports_[checked])) return reports_[checked];
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    read_available(100ms);
  }
}

std::vector<json> AppServer::reports_of(const std::string& kind) {
  read_available(0ms);
  std::vector<json> found;
  for (const auto& report : reports_) {
    if (report.value("kind", "") == kind) found.push_back(report);
  }
  return found;
}

// Earlier "ready" reports are still stored, so after a reload the old page's id must be given, or
// its report would match at once. With the default, a report without a page id is refused.
std::optional<json> AppServer::wait_ready(const std::string& other_than) {
  return wait_report([&](const json& report) {
    return report.value("kind", "") == "ready" && report.value("page", "") != other_than;
  });
}

json AppServer::step(const std::string& page, json step) {
  const int id = next_step_++;
  step["page"] = page;
  step["id"] = id;
  // dump() without indentation escapes newlines inside strings, so a step, even one with
  // multi-line code, is exactly one line.
  const std::string line = step.dump() + "\n";
  if (write(to_server_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return {{"ok", false}, {"error", "the step could not be sent"}};
  }
  // Matched by the step's own id, so a late answer to an earlier step that timed out is not taken
  // for this one.
  auto outcome = wait_report([&](const json& report) {
    return report.value("kind", "") == "result" && report.value("id", 0) == id;
  });
  if (!outcome) return {{"ok", false}, {"error", "the page did not answer"}};
  return *outcome;
}

json AppServer::invoke(const std::string& page, const std::string& cmd, json payload,
                       json options) {
  json call{{"type", "invoke"}, {"cmd", cmd}, {"payload", std::move(payload)}};
  if (!options.is_null()) call["options"] = std::move(options);
  return step(page, std::move(call));
}

json AppServer::eval(const std::string& page, const std::string& code) {
  return step(page, {{"type", "eval"}, {"code", code}});
}

// --- X11 ---

bool WindowInfo::has_state(const std::string& state) const {
  return std::ranges::find(states, state) != states.end();
}

bool WindowInfo::maximized() const {
  return has_state("_NET_WM_STATE_MAXIMIZED_VERT") && has_state("_NET_WM_STATE_MAXIMIZED_HORZ");
}

bool WindowInfo::minimized() const {
  return has_state("_NET_WM_STATE_HIDDEN");
}

std::optional<WindowInfo> main_window() {
  for (unsigned long id : managed_windows()) {
    const std::string props =
        capture("xprop -id " + hex_id(id) + " -notype WM_NAME _NET_WM_STATE 2>/dev/null");
    // The closing quote is part of the search, so a title that merely starts with the name does
    // not match.
    if (props.find("WM_NAME = \"Zentik\"") == std::string::npos) continue;
    WindowInfo info;
    info.id = id;
    const auto states_at = props.find("_NET_WM_STATE = ");
    if (states_at != std::string::npos) {
      // 16 is the length of "_NET_WM_STATE = "; the text from there to the end of the line is the
      // comma-separated list. A window without the property keeps an empty list.
      std::istringstream states(
          props.substr(states_at + 16, props.find('\n', states_at) - states_at - 16));
      std::string state;
      while (std::getline(states, state, ',')) {
        state.erase(0, state.find_first_not_of(' '));
        if (!state.empty()) info.states.push_back(state);
      }
    }
    const std::string geometry = capture("xwininfo -id " + hex_id(id) + " 2>/dev/null");
    info.viewable = geometry.find("Map State: IsViewable") != std::string::npos;
    info.x = static_cast<int>(number_after(geometry, "Absolute upper-left X:").value_or(0));
    info.y = static_cast<int>(number_after(geometry, "Absolute upper-left Y:").value_or(0));
    info.width = static_cast<int>(number_after(geometry, "Width:").value_or(0));
    info.height = static_cast<int>(number_after(geometry, "Height:").value_or(0));
    return info;
  }
  return std::nullopt;
}

bool shown(const std::optional<WindowInfo>& window) {
  return window && window->viewable && !window->minimized();
}

bool has_keyboard(const WindowInfo& window) {
  // xdotool prints the id in decimal with a newline, so whole outputs are compared. A failed query
  // prints nothing and counts as not having the keyboard.
  const std::string id = std::to_string(window.id) + "\n";
  return capture("xdotool getactivewindow 2>/dev/null") == id &&
         capture("xdotool getwindowfocus 2>/dev/null") == id;
}

bool run_tool(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

std::string capture_tool(const std::string& command) {
  return capture(command);
}

pid_t spawn_tool(const std::string& command) {
  // `exec` replaces the shell with the tool, so the returned id is the tool's own and a signal
  // sent to it reaches the tool. The caller has to end and reap it.
  std::vector<std::string> argv{"sh", "-c", "exec " + command};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, pointers_to(argv).data(), environ) != 0) return -1;
  return pid;
}

}  // namespace zentik::e2e::app
