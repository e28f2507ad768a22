// The tray: an icon that brings the main window back, a menu to open the window, to turn the
// start at login on and off and to quit, and the quit path, where a downloaded update is
// installed. Everything but `relabel_quit_item` runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bridge/context.hpp"
#include "shell/tray.hpp"

namespace zentik::desktop {
class LoginStartEntry;
}

namespace zentik::shell {
class App;
}

namespace zentik::app {

inline constexpr std::string_view kCouldNotChangeAutostart =
    "could not change start with the computer: ";

// Start at login as the tray uses it.
struct AutostartControl {
  std::function<Result<bool>()> is_enabled;
  std::function<Result<void>()> enable;
  std::function<Result<void>()> disable;
};

// The start-at-login extension's entry; it must outlive the tray, as extensions do.
[[nodiscard]] AutostartControl autostart_control(desktop::LoginStartEntry& entry);

// What the tray sets off in the rest of the program. The application gives the real units;
// tests give fakes.
struct TrayServices {
  std::optional<bridge::Icon> icon;  // the default window icon; none: the icon shows no picture
  std::function<void(shell::App&)> show_main_window;
  AutostartControl autostart;
  // Save of the window state with the remembered parts (size, position, maximized, full
  // screen). By default the window-state extension's.
  std::function<Result<void>(shell::App&)> save_window_state;
  // Installs the downloaded update, if one waits; on success the process ends inside. Unset:
  // there is never one.
  std::function<void(shell::App&)> install_pending_update;
  // Writes one line and a line feed on the error stream; by default stderr itself.
  std::function<void(std::string_view line)> report;
};

// The tray's quit item, stored once as application state by `build_tray`, so that
// `relabel_quit_item` can find it.
struct QuitMenuItem {
  std::shared_ptr<shell::MenuItem> item;
};

// The icon, stored once as application state by `build_tray`, so that `remove_tray` can find it.
struct MainTrayIcon {
  std::shared_ptr<shell::TrayIcon> icon;
};

// Builds the menu and the icon "main" in the user's language. Fails when an item, the menu or
// the icon cannot be made, or `services` lacks `show_main_window` or a start-at-login function.
[[nodiscard]] Result<void> build_tray(shell::App& app, TrayServices services);

// The menu's choices: "open", "autostart" (with `autostart_item`, the check item), "quit".
void handle_menu_event(shell::App& app, std::string_view item_id, const TrayServices& services,
                       shell::MenuItem& autostart_item);
// A left click, on release, brings the main window back; nothing else on the icon does anything.
void handle_icon_event(shell::App& app, const shell::TrayIconEvent& event,
                       const TrayServices& services);

// Saves the window state (a failure changes nothing), installs a waiting update (which may end
// the process here) and ends the event loop with status 0.
void quit_app(shell::App& app, const TrayServices& services);

// Takes the icon off the screen now, on the main thread; nothing when the tray was never built.
// For the installer hand-off: on Windows the process then ends by TerminateProcess, which leaves
// an icon in the notification area until the pointer passes over it.
void remove_tray(shell::App& app);

// From any thread: has the quit item offer to update, in the language the user prefers now.
// Waits until the main thread has done it; does nothing when the tray was never built.
void relabel_quit_item(shell::App& app);

}  // namespace zentik::app
