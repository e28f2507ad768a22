// A top-level Win32 window holding one web view. Without native decorations it keeps its
// resize border and system menu but draws no caption or frame: its client area is the whole
// window, and the edges still resize it.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/win32/resize_grips.hpp"
#include "shell/win32/web_view.hpp"
#include "shell/window.hpp"
#include "shell/window_options.hpp"

namespace zentik::shell::win32 {

class Win32App;

class Win32Window final : public Window {
 public:
  // Builds the native window hidden, then asks `factory` for its web view; when there is none
  // the window is destroyed and the factory's error returned.
  [[nodiscard]] static Result<std::shared_ptr<Win32Window>> create(Win32App& app,
                                                                   const WindowOptions& options,
                                                                   std::vector<std::string> scripts,
                                                                   const WebViewFactory& factory);
  ~Win32Window() override;

  HWND hwnd() const { return hwnd_; }

 protected:
  Result<void> show_impl() override;
  Result<void> hide_impl() override;
  Result<void> unminimize_impl() override;
  Result<void> focus_impl() override;
  Result<void> minimize_impl() override;
  Result<void> maximize_impl() override;
  Result<void> unmaximize_impl() override;
  Result<void> set_fullscreen_impl(bool fullscreen) override;
  Result<void> set_decorations_impl(bool decorations) override;
  Result<void> set_outer_position_impl(PhysicalPosition position) override;
  Result<void> set_inner_size_impl(PhysicalSize size) override;
  Result<void> begin_move_drag_impl() override;
  Result<void> navigate_impl(std::string_view url) override;
  Result<void> eval_impl(std::string_view script) override;
  Result<void> destroy_impl() override;
  Result<bool> is_fullscreen_impl() const override;
  Result<bool> is_maximized_impl() const override;
  Result<bool> is_minimized_impl() const override;
  Result<bool> is_visible_impl() const override;
  Result<bool> is_focused_impl() const override;
  Result<bool> is_decorated_impl() const override;
  Result<bool> is_resizable_impl() const override;
  Result<PhysicalPosition> outer_position_impl() const override;
  Result<PhysicalSize> inner_size_impl() const override;
  Result<double> scale_factor_impl() const override;
  Result<std::vector<Monitor>> monitors_impl() const override;
  Result<std::string> url_impl() const override;

 private:
  explicit Win32Window(const WindowOptions& options);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static std::optional<ShownNotification> show_notification(App& app,
                                                            const std::weak_ptr<Win32Window>& weak,
                                                            PageNotification notification);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void emit(WindowEvent event);
  void request_close();
  DWORD style() const;
  UINT dpi() const;
  // The window rectangle around a client area of `size`, for the current style.
  SIZE outer_size_for(PhysicalSize size) const;
  LRESULT hit_test(POINT screen) const;
  void fit_web_view();
  // The edges resize while the window has no frame, is resizable and fills no screen.
  void update_grips();
  void focus_page();

  HWND hwnd_ = nullptr;
  std::unique_ptr<WebView> web_view_;
  std::optional<ResizeGrips> grips_;
  std::optional<LogicalSize> min_inner_size_;
  bool decorations_ = true;
  bool resizable_ = true;
  std::optional<int> pending_show_;  // the ShowWindow command a hidden window waits for
  // While full screen: the style and placement to go back to.
  struct Restore {
    LONG_PTR style;
    WINDOWPLACEMENT placement;
  };
  std::optional<Restore> fullscreen_;
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;
  bool gone_ = false;
};

}  // namespace zentik::shell::win32
