// What happens to a window, as its listeners and the application's window-event rule see it.
#pragma once

#include <variant>

#include "shell/geometry.hpp"

namespace zentik::shell {

// The user (or `Window::close`) asked to close the window. A listener or the window-event rule
// may keep the window open; otherwise it is destroyed once every one of them has seen the event.
class CloseRequested {
 public:
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

struct Moved {
  PhysicalPosition position;  // outer frame
};

struct Resized {
  PhysicalSize size;  // client area
};

struct Focused {
  bool focused = false;
};

struct Destroyed {};

using WindowEvent = std::variant<CloseRequested, Moved, Resized, Focused, Destroyed>;

}  // namespace zentik::shell
