// A native window holding one web view. Every operation runs on the main thread only (the
// thread that built the application); one called elsewhere, or on a window that is already
// destroyed, fails without touching the window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "shell/geometry.hpp"
#include "shell/window_event.hpp"

namespace zentik::shell {

class App;

class Window : public std::enable_shared_from_this<Window> {
 public:
  // Sees every event of this window before the application's window-event rule does.
  using Listener = std::function<void(Window&, WindowEvent&)>;

  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window();

  const std::string& label() const { return label_; }
  bool is_destroyed() const { return destroyed_; }
  void on_event(Listener listener);

  [[nodiscard]] Result<void> show();
  [[nodiscard]] Result<void> hide();
  [[nodiscard]] Result<void> unminimize();
  [[nodiscard]] Result<void> focus();
  [[nodiscard]] Result<void> minimize();
  [[nodiscard]] Result<void> maximize();
  [[nodiscard]] Result<void> unmaximize();
  [[nodiscard]] Result<void> set_fullscreen(bool fullscreen);
  [[nodiscard]] Result<void> set_decorations(bool decorations);
  [[nodiscard]] Result<void> set_outer_position(PhysicalPosition position);
  [[nodiscard]] Result<void> set_inner_size(PhysicalSize size);
  // Starts a move of the window by the pointer, with the mouse button that is held down now.
  [[nodiscard]] Result<void> begin_move_drag();
  [[nodiscard]] Result<void> navigate(std::string_view url);
  // Runs a script in the top-level document; its result is not waited for.
  [[nodiscard]] Result<void> eval(std::string_view script);
  // Asks to close the window, exactly as the user's close button does (see `CloseRequested`).
  [[nodiscard]] Result<void> close();
  // Destroys the window without asking.
  [[nodiscard]] Result<void> destroy();

  [[nodiscard]] Result<bool> is_fullscreen() const;
  [[nodiscard]] Result<bool> is_maximized() const;
  [[nodiscard]] Result<bool> is_minimized() const;
  [[nodiscard]] Result<bool> is_visible() const;
  [[nodiscard]] Result<bool> is_focused() const;
  [[nodiscard]] Result<bool> is_decorated() const;
  [[nodiscard]] Result<bool> is_resizable() const;
  [[nodiscard]] Result<PhysicalPosition> outer_position() const;
  [[nodiscard]] Result<PhysicalSize> inner_size() const;
  [[nodiscard]] Result<double> scale_factor() const;
  // The monitors of the display the window is on.
  [[nodiscard]] Result<std::vector<Monitor>> monitors() const;
  // The address of the top-level document.
  [[nodiscard]] Result<std::string> url() const;

 protected:
  explicit Window(std::string label);

  // The backend reports every event here, on the main thread.
  void dispatch(WindowEvent& event);

  virtual Result<void> show_impl() = 0;
  virtual Result<void> hide_impl() = 0;
  virtual Result<void> unminimize_impl() = 0;
  virtual Result<void> focus_impl() = 0;
  virtual Result<void> minimize_impl() = 0;
  virtual Result<void> maximize_impl() = 0;
  virtual Result<void> unmaximize_impl() = 0;
  virtual Result<void> set_fullscreen_impl(bool fullscreen) = 0;
  virtual Result<void> set_decorations_impl(bool decorations) = 0;
  virtual Result<void> set_outer_position_impl(PhysicalPosition position) = 0;
  virtual Result<void> set_inner_size_impl(PhysicalSize size) = 0;
  virtual Result<void> begin_move_drag_impl() = 0;
  virtual Result<void> navigate_impl(std::string_view url) = 0;
  virtual Result<void> eval_impl(std::string_view script) = 0;
  virtual Result<void> destroy_impl() = 0;
  virtual Result<bool> is_fullscreen_impl() const = 0;
  virtual Result<bool> is_maximized_impl() const = 0;
  virtual Result<bool> is_minimized_impl() const = 0;
  virtual Result<bool> is_visible_impl() const = 0;
  virtual Result<bool> is_focused_impl() const = 0;
  virtual Result<bool> is_decorated_impl() const = 0;
  virtual Result<bool> is_resizable_impl() const = 0;
  virtual Result<PhysicalPosition> outer_position_impl() const = 0;
  virtual Result<PhysicalSize> inner_size_impl() const = 0;
  virtual Result<double> scale_factor_impl() const = 0;
  virtual Result<std::vector<Monitor>> monitors_impl() const = 0;
  virtual Result<std::string> url_impl() const = 0;

 private:
  friend class App;

  [[nodiscard]] Result<void> usable() const;

  std::string label_;
  std::thread::id owner_;
  bool destroyed_ = false;
  std::vector<Listener> listeners_;
  App* app_ = nullptr;  // set while the application tracks this window
};

}  // namespace zentik::shell
