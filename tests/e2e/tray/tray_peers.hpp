// The peers a tray meets, for the real tray tests: a StatusNotifierWatcher (sni_watcher.py), a
// host's D-Bus calls to the item and its dbusmenu, an XEmbed tray (trayer), the program under
// test as a child process, and X11 questions about windows (xdotool, xprop, ImageMagick).
//
// Every wait pumps the default GLib main context, so an item living in the test's own process
// answers too.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentik::e2e::tray {

using namespace std::chrono_literals;

// A child process whose standard output is read a line at a time.
class Child {
 public:
  // `environment` adds to or replaces variables of this process's environment.
  Child(std::vector<std::string> argv, const std::map<std::string, std::string>& environment = {},
        bool keep_stdin_open = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of output, waiting up to `limit`.
  std::optional<std::string> next_line(std::chrono::milliseconds limit = 30s);
  // Waits for a line equal to `line`, skipping others.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds limit = 30s);
  // The exit status, once the process has ended within `limit`; none if it has not (or was
  // killed by a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 30s);
  bool running();
  void stop();  // SIGTERM, then waits
  // What the process has written to its error stream so far; it is passed on to ours too.
  const std::string& errors();

 private:
  bool read_available();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string buffer_;
  std::string errors_;
  std::optional<int> status_;
};

// The item a watcher saw register: its connection and object path.
struct Registration {
  std::string sender;
  std::string path;
  // What the watcher found reading the menu at once: the number of top-level entries, or why
  // there was none.
  std::string menu_at_registration;
};

class Watcher {
 public:
  Watcher();
  bool ready() const { return ready_; }
  // The next item to register.
  std::optional<Registration> wait_registered(std::chrono::milliseconds limit = 30s);
  void stop() { child_.stop(); }

 private:
  Child child_;
  bool ready_ = false;
};

// trayer at the screen's top right, an XEmbed notification area.
class XEmbedTray {
 public:
  XEmbedTray();
  bool ready() const { return ready_; }

 private:
  Child child_;
  bool ready_ = false;
};

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct MenuEntry {
  int id = 0;
  std::string type;  // "separator", or empty for an item
  std::string label;
  std::string toggle_type;
  int toggle_state = -1;
  bool enabled = true;
};

// A host's view of a StatusNotifierItem, over a connection of its own.
class SniClient {
 public:
  explicit SniClient(Registration item);
  ~SniClient();
  SniClient(const SniClient&) = delete;
  SniClient& operator=(const SniClient&) = delete;

  // The reply, or null with `last_error()` telling why.
  VariantPtr call(const std::string& path, const char* interface, const char* method,
                  GVariant* parameters);
  VariantPtr property(const char* name);
  const std::string& last_error() const { return error_; }

  std::string menu_path();
  std::vector<MenuEntry> menu();
  std::optional<MenuEntry> menu_entry(const std::string& label);
  bool click(int id);
  bool activate(int x, int y);

 private:
  Registration item_;
  GDBusConnection* connection_ = nullptr;
  std::string error_;
};

// --- X11 ---

// Standard output of a shell command, or none when it failed.
std::optional<std::string> command_output(const std::string& command);
// Windows, by X id, that xdotool finds with `arguments` ("--name '^Zentik$'").
std::vector<unsigned long> find_windows(const std::string& arguments);
// The program's window "main", titled "Zentik" (the tray icon's own window is left out).
std::optional<unsigned long> main_window(bool visible_only);
bool is_hidden(unsigned long window);  // minimised (_NET_WM_STATE_HIDDEN)
std::optional<unsigned long> active_window();
// The XEmbed icon's window, named after the item's identifier.
std::optional<unsigned long> xembed_icon(const std::string& identifier);
// Saves the whole screen, and `crop` of it enlarged four times, beside it.
bool screenshot(const std::filesystem::path& file, const std::string& crop = {});

}  // namespace zentik::e2e::tray
