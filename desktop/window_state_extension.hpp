// The window-state extension: loads ".window-state.json" from the configuration folder when the
// application is built, restores and then tracks every window the application creates, and
// saves the remembered parts (size, position, maximized, full screen) when the event loop ends.
//
// It offers the page no commands: the permission table grants none of "filename",
// "save_window_state" and "restore_state" to any page. Their checks and messages are in
// `WindowStateStore`, should a page ever be allowed them.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "desktop/window_state_file.hpp"
#include "desktop/window_state_store.hpp"
#include "shell/extension.hpp"

namespace zentik::shell {
class App;
class Window;
}  // namespace zentik::shell

namespace zentik::desktop {

class WindowState final : public shell::Extension {
 public:
  std::string_view name() const override { return "window-state"; }
  // Also makes the store application state, for `save_window_state`.
  [[nodiscard]] Result<void> init(shell::App& app) override;
  void on_window_created(shell::Window& window) override;
  // Saves; a failure is dropped, the program is ending anyway.
  void on_exit(shell::App& app) override;

 private:
  std::shared_ptr<WindowStateStore> store_;
};

// Save over the application's open windows; the quit path calls it with `kRememberedState`.
// Fails when the extension was never initialised.
[[nodiscard]] Result<void> save_window_state(shell::App& app, StateFlagMask mask);

}  // namespace zentik::desktop
