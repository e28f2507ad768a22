// The program's one window, labelled "main": the hosted web application in a window without a
// native frame, whose title bar the page draws itself. Closing it only hides it, so the page and
// its signed-in session live on until the program quits; `show_main_window` brings it back.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/url/url.hpp"
#include "shell/window.hpp"
#include "shell/window_event.hpp"
#include "shell/window_options.hpp"

namespace zentik::shell {
class App;
}

namespace zentik::app {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Zentik";
inline constexpr shell::LogicalSize kMainWindowSize{1200, 800};
inline constexpr shell::LogicalSize kMainWindowMinSize{380, 560};

// The window's attributes without its rules: the start URL as a remote page, hidden when the
// session started the program, no native frame, and the page marker as its own document-start
// script (top-level documents only, after the scripts the shell adds to every page).
[[nodiscard]] shell::WindowOptions main_window_options(const url::Url& start_url,
                                                       bool started_by_autostart);

// Builds the window with the navigation rule, the new-window rule and the unreachable page (for
// loads of `app_url`'s origin, unreachable_page.hpp); the latter two keep a copy of `app_url`. `icon` is the window's own (the context's default window icon). The window is not
// kept here: later users look it up by its label.
[[nodiscard]] Result<std::shared_ptr<shell::Window>> build_main_window(
    shell::App& app, const url::Url& start_url, const url::Url& app_url, bool started_by_autostart,
    std::optional<shell::Image> icon = std::nullopt);

// The application's window-event rule: a close request on "main" is cancelled and the window
// hidden (a failure to hide is dropped); everything else is left to the shell.
void main_window_event_rule(shell::Window& window, shell::WindowEvent& event);

// Shows, restores and focuses "main", each asked regardless of the others and each failure
// dropped. Nothing happens when there is no such window.
void show_main_window(shell::App& app);

}  // namespace zentik::app
