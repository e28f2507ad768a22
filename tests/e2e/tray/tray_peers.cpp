/*
 * Drives the outside programs and D-Bus calls that let a test act as the desktop around a tray
 * icon. Child starts a process and collects its output through non-blocking pipes, and Watcher and
 * XEmbedTray build on it, becoming ready once a JSON line or a panel window appears. A
 * Registration read from the watcher names the item that SniClient then calls over its own bus
 * connection. Waits for output, exits and replies go through pump_until on the calling thread,
 * whereas the X11 helpers run shell commands and block until these end.
 */
#include "tests/e2e/tray/tray_peers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "tests/e2e/support/e2e.hpp"

namespace zentik::e2e::tray {

namespace {

// Takes over a reference the caller already owns and adds none, so a borrowed value must not be
// passed. Null is fine, as unique_ptr then skips the deleter.
VariantPtr adopt_variant(GVariant* value) {
  return VariantPtr(value);
}

}  // namespace

// --- Child ---

Child::Child(std::vector<std::string> argv, const std::map<std::string, std::string>& environment,
             bool keep_stdin_open) {
  // The pointers refer to the strings in argv, which is taken by value and stays unchanged until
  // the spawn. The closing null marks the end of the list.
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  // This is a copy, so the test's own environment stays as it is. Setting a variable may move the
  // array, hence the reassignment.
  gchar** envp = g_get_environ();
  for (const auto& [name, value] : environment) {
    envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
  }
  GError* error = nullptr;
  GPid pid = 0;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status for waitpid in running() and stop(). Without
  // a stdin pointer the child reads from /dev/null; with one, it sees the end of its input when
  // stop() closes the pipe.
  const bool spawned = g_spawn_async_with_pipes(
      nullptr, args.data(), envp,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
      &pid, keep_stdin_open ? &stdin_fd_ : nullptr, &stdout_fd_, &stderr_fd_, &error);
  g_strfreev(envp);
  if (!spawned) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0].c_str(), error->message);
    g_error_free(error);
    // pid_ stays -1, so started() and running() both answer false for a program that could not be
    // launched.
    return;
  }
  pid_ = pid;
  // Reads must return at once on an empty pipe, since the thread that polls them also has to pump
  // the main context.
  for (int fd : {stdout_fd_, stderr_fd_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

Child::~Child() {
  stop();
}

namespace {

// Appends what can be read now; closes the pipe at its end.
void drain(int& fd, std::string& into, bool echo) {
  std::array<char, 4096> chunk{};
  while (fd >= 0) {
    const ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got < 0) return;  // nothing more for now
    // Zero bytes means that every writer has closed the pipe. Setting the caller's descriptor to
    // -1 ends the loop and tells next_line() that no more output can come.
    if (got == 0) {
      close(fd);
      fd = -1;
      return;
    }
    into.append(chunk.data(), static_cast<std::size_t>(got));
    if (echo) std::fwrite(chunk.data(), 1, static_cast<std::size_t>(got), stderr);
  }
}

}  // namespace

// Both pipes are emptied on each poll, so a child that writes many errors does not stall on a full
// pipe while the test waits for its output. The result tells whether a whole line is buffered.
bool Child::read_available() {
  drain(stdout_fd_, buffer_, false);
  drain(stderr_fd_, errors_, true);
  return buffer_.find('\n') != std::string::npos;
}

const std::string& Child::errors() {
  (void)read_available();
  return errors_;
}

std::optional<std::string> Child::next_line(std::chrono::milliseconds limit) {
  (void)pump_until([&] { return read_available() || stdout_fd_ < 0; }, limit);
  // The wait may have ended with a line, with the output closed or at the limit, so the buffer
  // decides. From "ab\ncd\n" this call returns "ab" and leaves "cd\n" for the next; a last piece
  // without a newline is not returned.
  const auto end = buffer_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  return line;
}

// One deadline covers all the lines, each read getting only the time that is left. Lines skipped
// on the way are consumed and cannot be waited for later.
bool Child::wait_for_line(const std::string& line, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto next = next_line(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!next) return false;
    if (*next == line) return true;
  }
  return false;
}

bool Child::running() {
  (void)read_available();
  // A process can be collected by waitpid only once, so a recorded status_ answers later calls.
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // Exit codes run from 0 to 255, which leaves -1 free to mean an end by signal; wait_exit() turns
  // it into no value.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
  (void)pump_until([&] { return !running(); }, limit);
  if (running() || !status_ || *status_ < 0) return std::nullopt;
  return status_;
}

// Closing stdin comes first, giving a child that reads it a chance to finish by itself. After the
// SIGTERM the wait has no time limit. What the child wrote last is read before the pipes are
// closed.
void Child::stop() {
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (running()) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Recorded whatever the child returned, so wait_exit() gives no value for a process that was
    // ended here.
    status_ = -1;
  }
  (void)read_available();
  for (int* fd : {&stdout_fd_, &stderr_fd_}) {
    // The descriptor becomes -1 as it is closed, so the destructor's second stop() cannot close a
    // number that has since been reused.
    if (*fd >= 0) close(std::exchange(*fd, -1));
  }
}

// --- Watcher ---

Watcher::Watcher()
    : child_({"/usr/bin/python3", ZENTIK_TRAY_TEST_DIR "/sni_watcher.py"}, {}, true) {
  auto line = child_.next_line();
  if (!line) return;
  // With exceptions turned off, text that is not JSON gives a discarded value. The is_object()
  // test then fails before value() is called, which would throw on anything but an object.
  auto said = nlohmann::json::parse(*line, nullptr, false);
  ready_ = said.is_object() && said.value("ready", false);
  if (!ready_) std::fprintf(stderr, "watcher: %s\n", line->c_str());
}

// Lines without a "registered" key are dropped, and all reads share one deadline. No value means
// that time ran out or the watcher's output ended.
std::optional<Registration> Watcher::wait_registered(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = child_.next_line(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) return std::nullopt;
    auto said = nlohmann::json::parse(*line, nullptr, false);
    if (said.is_object() && said.contains("registered")) {
      // A number such as 4 becomes "4" and a string is kept as the reason. If the key is absent,
      // indexing adds a null, which ends as an empty text.
      const auto& menu = said["menu"];
      return Registration{said.value("sender", ""), said.value("path", ""),
                          menu.is_number()   ? std::to_string(menu.get<int>())
                          : menu.is_string() ? menu.get<std::string>()
                                             : ""};
    }
  }
  return std::nullopt;
}

// --- XEmbedTray ---

XEmbedTray::XEmbedTray()
    : child_({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
              "32", "--SetDockType", "true", "--expand", "false", "--transparent", "false",
              "--tint", "0x2b2b2b"}) {
  // Readiness is judged by the panel's window being visible on the screen, not by anything the
  // process prints.
  ready_ = pump_until([] { return !find_windows("--onlyvisible --classname '^panel$'").empty(); });
}

// --- SniClient ---

SniClient::SniClient(Registration item) : item_(std::move(item)) {
  // A private connection is opened instead of the process's shared one, so the calls reach an item
  // in this same process over the bus, as those of a separate host would.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address != nullptr) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (connection_ == nullptr) {
    error_ = error != nullptr ? error->message : "no session bus";
    if (error != nullptr) g_error_free(error);
  }
}

SniClient::~SniClient() {
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

VariantPtr SniClient::call(const std::string& path, const char* interface, const char* method,
                           GVariant* parameters) {
  if (connection_ == nullptr) {
    // The parameters usually arrive as a floating variant that the D-Bus call would consume. With
    // no call made, it is sunk and released here so that it does not leak.
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  // The callback writes into this local through a pointer, so the function must not return before
  // the callback has run. The wait of 20 s outlasts the call's own limit of 10 s for that reason.
  struct Outcome {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } outcome;
  // Asynchronous, so that an item in this very process can answer while we wait.
  g_dbus_connection_call(
      connection_, item_.sender.c_str(), path.c_str(), interface, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error != nullptr) {
          out->error = error->message;
          g_error_free(error);
        }
        out->done = true;
      },
      &outcome);
  // The call's own time-out ends it first; this only keeps a broken test from hanging.
  (void)pump_until([&] { return outcome.done; }, 20s);
  // Replaced on each completed call, so last_error() is empty again after a success.
  error_ = outcome.error;
  return adopt_variant(outcome.reply);
}

VariantPtr SniClient::property(const char* name) {
  auto reply = call(item_.path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // The reply wraps the value in a variant. Unpacking with "v" gives a reference of its own, so
  // the result outlives the reply.
  g_variant_get(reply.get(), "(v)", &value);
  return adopt_variant(value);
}

std::string SniClient::menu_path() {
  auto path = property("Menu");
  return path ? g_variant_get_string(path.get(), nullptr) : "";
}

std::vector<MenuEntry> SniClient::menu() {
  std::vector<MenuEntry> entries;
  const char* no_properties[] = {nullptr};
  // Asks from the root, id 0, with depth -1 for the whole tree; the empty name list requests all
  // properties.
  auto reply = call(menu_path(), "com.canonical.dbusmenu", "GetLayout",
                    g_variant_new("(ii^as)", 0, -1, no_properties));
  if (!reply) return entries;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply.get(), "(u@(ia{sv}av))", &revision, &root);
  VariantPtr layout(root);
  VariantPtr children(g_variant_get_child_value(layout.get(), 2));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    // Each child is itself boxed in a variant and has to be unwrapped before its fields can be
    // read. Only the top level is kept.
    VariantPtr boxed(g_variant_get_child_value(children.get(), i));
    VariantPtr child(g_variant_get_variant(boxed.get()));
    MenuEntry entry;
    GVariant* properties = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child.get(), "(i@a{sv}@av)", &entry.id, &properties, &grandchildren);
    VariantPtr owned_properties(properties);
    VariantPtr owned_grandchildren(grandchildren);
    const gchar* text = nullptr;
    // A lookup that finds nothing leaves its target alone, so properties the item omits keep the
    // defaults of MenuEntry, such as enabled being true and toggle_state being -1.
    if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
    if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
    if (g_variant_lookup(properties, "toggle-type", "&s", &text)) entry.toggle_type = text;
    gint32 state = 0;
    if (g_variant_lookup(properties, "toggle-state", "i", &state)) entry.toggle_state = state;
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Compares the label as exported, in which an underscore is doubled: "Open_Zentik" has to be asked
// for as "Open__Zentik". The first match wins.
std::optional<MenuEntry> SniClient::menu_entry(const std::string& label) {
  for (auto& entry : menu()) {
    if (entry.label == label) return entry;
  }
  return std::nullopt;
}

// True means that the item answered the call, not that the menu handler has run; a test waits for
// that separately.
bool SniClient::click(int id) {
  return call(menu_path(), "com.canonical.dbusmenu", "Event",
              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)) != nullptr;
}

bool SniClient::activate(int x, int y) {
  return call(item_.path, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", x, y)) !=
         nullptr;
}

// --- X11 ---

std::optional<std::string> command_output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  std::array<char, 4096> chunk{};
  // The loop blocks without pumping, so events for an icon in this process are handled only at the
  // next pump.
  while (std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
    output.append(chunk.data(), got);
  }
  const int status = pclose(pipe);
  if (status != 0) return std::nullopt;
  return output;
}

std::vector<unsigned long> find_windows(const std::string& arguments) {
  std::vector<unsigned long> windows;
  auto output = command_output("xdotool search " + arguments + " 2>/dev/null");
  if (!output) return windows;
  std::istringstream lines(*output);
  unsigned long id = 0;
  while (lines >> id) windows.push_back(id);
  return windows;
}

std::optional<unsigned long> main_window(bool visible_only) {
  const std::string visible = visible_only ? "--onlyvisible " : "";
  for (unsigned long window : find_windows(visible + "--name '^Zentik$'")) {
    // The XEmbed icon's window carries the tooltip as its title; it is no top-level window.
    auto tray = command_output("xprop -id " + std::to_string(window) + " WM_CLASS");
    // The dash tells them apart: the icon's class is the identifier followed by "-" and the icon's
    // id, as in "com.zentik.desktop-main".
    if (tray && tray->find("com.zentik.desktop-") != std::string::npos) continue;
    return window;
  }
  return std::nullopt;
}

bool is_hidden(unsigned long window) {
  auto state = command_output("xprop -id " + std::to_string(window) + " _NET_WM_STATE");
  return state && state->find("_NET_WM_STATE_HIDDEN") != std::string::npos;
}

std::optional<unsigned long> active_window() {
  auto output = command_output("xdotool getactivewindow 2>/dev/null");
  if (!output) return std::nullopt;
  // The number is read up to the newline that ends the output.
  return std::stoul(*output);
}

std::optional<unsigned long> xembed_icon(const std::string& identifier) {
  // The anchors demand the whole class name, so a longer name that merely contains the identifier
  // is not taken.
  auto windows = find_windows("--onlyvisible --classname '^" + identifier + "$'");
  if (windows.empty()) return std::nullopt;
  return windows.front();
}

bool screenshot(const std::filesystem::path& file, const std::string& crop) {
  std::filesystem::create_directories(file.parent_path());
  if (!command_output("import -window root '" + file.string() + "'")) return false;
  if (crop.empty()) return true;
  auto zoomed = file;
  // "shots/menu.png" gives "shots/menu-zoomed.png". A crop of 200x50+0+0 is written as 800 by 200
  // pixels, and +repage drops the offset that cropping leaves behind.
  zoomed.replace_filename(file.stem().string() + "-zoomed.png");
  return command_output("convert '" + file.string() + "' -crop " + crop + " +repage -scale 400% '" +
                        zoomed.string() + "'")
      .has_value();
}

}  // namespace zentik::e2e::tray
