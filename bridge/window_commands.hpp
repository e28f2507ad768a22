// The six window commands the page may call for its own title bar, over a small interface each
// platform's shell implements for its windows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "bridge/command.hpp"

namespace zentik::bridge {

class WindowOps {
 public:
  virtual ~WindowOps() = default;

  // Asks the window to close, as its close box would; the application decides what follows.
  [[nodiscard]] virtual Result<void> request_close() = 0;
  [[nodiscard]] virtual Result<bool> is_maximized() = 0;
  [[nodiscard]] virtual Result<bool> is_resizable() = 0;
  [[nodiscard]] virtual Result<bool> is_maximizable() = 0;
  [[nodiscard]] virtual Result<void> maximize() = 0;
  [[nodiscard]] virtual Result<void> unmaximize() = 0;
  [[nodiscard]] virtual Result<void> minimize() = 0;
  // Moves the window with the pointer, with the mouse button that is held down now.
  [[nodiscard]] virtual Result<void> start_dragging() = 0;
};

// The window with that label, or null.
using WindowLookup = std::function<std::shared_ptr<WindowOps>(std::string_view label)>;

// "close", "internal_toggle_maximize", "is_maximized", "minimize", "start_dragging" and
// "toggle_maximize", for the extension "window". Each takes an optional `label` naming the window
// to act on (the calling window when absent) and fails with "window not found" when no window
// has that label.
[[nodiscard]] std::vector<std::pair<std::string, CommandHandler>> window_commands(
    WindowLookup windows);

}  // namespace zentik::bridge
