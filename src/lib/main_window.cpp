/*
 * Describes and builds the main window, turns its close requests into hiding, and brings it back
 * on demand. Building starts from the plain options and adds the icon and the rules before the
 * application creates the window. The later functions recognise the window by its label alone, so
 * the label set here has to stay the one they compare with.
 */
#include "src/lib/main_window.hpp"

#include <string>
#include <variant>

#include "bridge/scripts.hpp"
#include "shell/app.hpp"
#include "src/lib/navigation.hpp"
#include "src/lib/unreachable_page.hpp"
#include "src/lib/permissions.hpp"

namespace zentik::app {

shell::WindowOptions main_window_options(const url::Url& start_url, bool started_by_autostart) {
  shell::WindowOptions options;
  options.label = kMainWindowLabel;
  options.url = start_url.href();
  options.title = kMainWindowTitle;
  options.inner_size = kMainWindowSize;
  options.min_inner_size = kMainWindowMinSize;
  options.decorations = false;
  // A window that starts hidden is still built in full and loads its page; `show_main_window`
  // makes it visible later.
  options.visible = !started_by_autostart;
  // The page bridge leaves the marker out of its scripts: a second definition of the
  // non-configurable property would throw in the page.
  options.init_scripts = {std::string(bridge::PAGE_MARKER_SCRIPT)};
  return options;
}

Result<std::shared_ptr<shell::Window>> build_main_window(shell::App& app, const url::Url& start_url,
                                                         const url::Url& app_url,
                                                         bool started_by_autostart,
                                                         std::optional<shell::Image> icon) {
  shell::WindowOptions options = main_window_options(start_url, started_by_autostart);
  options.icon = std::move(icon);
  // The rules go in before `create_window`, which takes the options by move.
  options.navigation_rule = make_navigation_rule(app);
  options.new_window_rule = make_new_window_rule(app, app_url);
  options.unreachable_page = make_unreachable_page(app_url);
  options.permission_rule = make_permission_rule(app_url);
  return app.create_window(std::move(options));
}

void main_window_event_rule(shell::Window& window, shell::WindowEvent& event) {
  auto* close = std::get_if<shell::CloseRequested>(&event);
  // `get_if` gives null for every other kind of event, so moves, resizes and focus changes pass
  // through untouched.
  if (close == nullptr || window.label() != kMainWindowLabel) return;
  // Prevented before hiding, so the window survives even when hiding fails.
  close->prevent_close();
  (void)window.hide();
}

void show_main_window(shell::App& app) {
  std::shared_ptr<shell::Window> window = app.get_window(kMainWindowLabel);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->focus();
}

}  // namespace zentik::app
