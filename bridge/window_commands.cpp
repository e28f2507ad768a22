/*
 * Builds the handlers behind a page's window commands. on_window wraps an action so that every
 * command finds its window in the same way, and the action then works only on the WindowOps it is
 * given. Errors from the argument, the lookup or the window's own operations go back to the caller
 * as a failed Result. A command with nothing to report answers with JSON null.
 */
#include "bridge/window_commands.hpp"

namespace zentik::bridge {

namespace {

using Action = std::function<Result<Body>(WindowOps&)>;

Body null_body() {
  return json::Value(nullptr);
}

// Fits an operation without a value to the handler's result type: an error passes through
// unchanged, and success becomes null.
Result<Body> done(const Result<void>& result) {
  if (!result) return std::unexpected(result.error());
  return null_body();
}

// Restores a maximised window, maximises any other.
Result<Body> toggle_maximize(WindowOps& window) {
  auto maximized = window.is_maximized();
  if (!maximized) return std::unexpected(maximized.error());
  return done(*maximized ? window.unmaximize() : window.maximize());
}

// The title bar's double press: a window that cannot be resized stays as it is, and one that
// may not be maximised is only ever restored.
Result<Body> internal_toggle_maximize(WindowOps& window) {
  auto resizable = window.is_resizable();
  if (!resizable) return std::unexpected(resizable.error());
  // Doing nothing counts as success here, so the page gets null and not an error.
  if (!*resizable) return null_body();
  auto maximized = window.is_maximized();
  if (!maximized) return std::unexpected(maximized.error());
  // This comes before the maximizable check, so a window that is already maximised can be restored
  // even if it may not be maximised.
  if (*maximized) return done(window.unmaximize());
  auto maximizable = window.is_maximizable();
  if (!maximizable) return std::unexpected(maximizable.error());
  if (!*maximizable) return null_body();
  return done(window.maximize());
}

CommandHandler on_window(WindowLookup windows, Action action) {
  return [windows = std::move(windows),
          action = std::move(action)](const CommandCall& call) -> Result<Body> {
    auto label = optional_arg<std::string>(call, "label");
    if (!label) return std::unexpected(label.error());
    // The lookup runs at each call, not when the commands are built, so a window that has gone by
    // then is reported below. The shared pointer keeps the window object alive until the action
    // returns.
    std::shared_ptr<WindowOps> window = windows(label->value_or(std::string(call.window_label)));
    if (!window) return fail("window not found");
    return action(*window);
  };
}

}  // namespace

// Every handler receives its own copy of `windows`, so whatever the lookup captures must stay
// valid as long as the handlers are in use.
std::vector<std::pair<std::string, CommandHandler>> window_commands(WindowLookup windows) {
  std::vector<std::pair<std::string, CommandHandler>> commands;
  commands.emplace_back("close",
                        on_window(windows, [](WindowOps& w) { return done(w.request_close()); }));
  commands.emplace_back("internal_toggle_maximize", on_window(windows, internal_toggle_maximize));
  commands.emplace_back("is_maximized", on_window(windows, [](WindowOps& w) -> Result<Body> {
                          auto maximized = w.is_maximized();
                          if (!maximized) return std::unexpected(maximized.error());
                          return json::Value(*maximized);
                        }));
  commands.emplace_back("minimize",
                        on_window(windows, [](WindowOps& w) { return done(w.minimize()); }));
  commands.emplace_back("start_dragging",
                        on_window(windows, [](WindowOps& w) { return done(w.start_dragging()); }));
  commands.emplace_back("toggle_maximize", on_window(windows, toggle_maximize));
  return commands;
}

}  // namespace zentik::bridge
