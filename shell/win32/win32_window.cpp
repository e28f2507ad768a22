#include "shell/win32/win32_window.hpp"

#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "base/utf16_win32.hpp"
#include "shell/detail/guard.hpp"
#include "shell/win32/tray_icon.hpp"
#include "shell/win32/win32_app.hpp"

namespace zentik::shell::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"ZentikWindow";
constexpr int kAppIcon = 32512;  // the program's icon group (resources/windows/zentik.rc)
constexpr double kBaseDpi = USER_DEFAULT_SCREEN_DPI;

// What SetWindowLongPtr must not take away when the style changes.
constexpr LONG_PTR kStateBits = WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE;

std::string last_error() {
  return std::system_category().message(static_cast<int>(::GetLastError()));
}

// Scales by DPI and rounds to the nearest pixel: 800 at 144 DPI is 800 * 144 / 96 = 1200. The
// lower bound of 1 keeps a tiny size from rounding to nothing.
LONG pixels(double logical, UINT dpi) {
  return std::max<LONG>(1, static_cast<LONG>(std::lround(logical * dpi / kBaseDpi)));
}

// LR_SHARED leaves the icon's ownership with the system, so nobody has to destroy it. A program
// without the icon resource gets the stock one.
HICON app_icon(int size_metric) {
  const int size = ::GetSystemMetrics(size_metric);
  auto* icon = static_cast<HICON>(::LoadImageW(
      ::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIcon), IMAGE_ICON, size, size, LR_SHARED));
  return icon != nullptr ? icon : ::LoadIconW(nullptr, IDI_APPLICATION);
}

struct MonitorList {
  std::vector<Monitor> monitors;
};

// Returns TRUE even for a monitor it cannot read, since FALSE would stop the enumeration and lose
// the remaining ones.
BOOL CALLBACK add_monitor(HMONITOR handle, HDC, LPRECT, LPARAM data) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(handle, &info)) return TRUE;
  double scale = 1;
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  // If the DPI cannot be read the scale stays 1; a DPI of 144 gives 1.5.
  if (SUCCEEDED(::GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) && dpi_x != 0) {
    scale = dpi_x / kBaseDpi;
  }
  const RECT& area = info.rcMonitor;
  reinterpret_cast<MonitorList*>(data)->monitors.push_back(
      Monitor{utf16::to_utf8(info.szDevice), PhysicalPosition{area.left, area.top},
              PhysicalSize{static_cast<std::uint32_t>(area.right - area.left),
                           static_cast<std::uint32_t>(area.bottom - area.top)},
              scale});
  return TRUE;
}

}  // namespace

// Leaves the handle unset: it arrives with WM_NCCREATE, during create.
Win32Window::Win32Window(const WindowOptions& options)
    : Window(options.label),
      min_inner_size_(options.min_inner_size),
      decorations_(options.decorations),
      resizable_(options.resizable) {}

Result<std::shared_ptr<Win32Window>> Win32Window::create(Win32App& app,
                                                         const WindowOptions& options,
                                                         std::vector<std::string> scripts,
                                                         const WebViewFactory& factory) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW found{};
  found.cbSize = sizeof found;
  if (!::GetClassInfoExW(instance, kWindowClass, &found)) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &Win32Window::window_proc;
    window_class.hInstance = instance;
    window_class.hIcon = app_icon(SM_CXICON);
    window_class.hIconSm = app_icon(SM_CXSMICON);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kWindowClass;
    if (::RegisterClassExW(&window_class) == 0) {
      return fail("cannot register the window class: " + last_error());
    }
  }

  std::shared_ptr<Win32Window> self(new Win32Window(options));
  // Built as an ordinary overlapped window so that the system picks its place; the style it is
  // meant to have replaces that one before it is ever shown.
  const std::wstring title = utf16::from_utf8(options.title);
  HWND hwnd =
      ::CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, title.c_str(),
                        WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, self.get());
  if (hwnd == nullptr) return fail("cannot create the window: " + last_error());
  ::SetWindowLongPtrW(
      hwnd, GWL_STYLE,
      (::GetWindowLongPtrW(hwnd, GWL_STYLE) & kStateBits) | static_cast<LONG_PTR>(self->style()));
  const UINT dpi = self->dpi();
  const PhysicalSize inner{static_cast<std::uint32_t>(pixels(options.inner_size.width, dpi)),
                           static_cast<std::uint32_t>(pixels(options.inner_size.height, dpi))};
  const SIZE outer = self->outer_size_for(inner);
  ::SetWindowPos(hwnd, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);

  auto grips = ResizeGrips::create(hwnd);
  if (!grips) return std::unexpected(grips.error());
  self->grips_ = std::move(*grips);

  WebViewRequest request;
  request.host = hwnd;
  request.options = &options;
  request.scripts = std::move(scripts);
  request.profile_dir = app.profile_dir();
  request.window = self;
  request.schemes = app.schemes();
  request.message_handler = app.message_handler();
  request.post = app.poster();
  request.failed = [&app](Error error) { app.fail_setup(std::move(error)); };
  request.notify = [&app, weak = std::weak_ptr<Win32Window>(self)](PageNotification notification) {
    return show_notification(app, weak, std::move(notification));
  };
  auto web_view = factory(request);
  if (!web_view) return std::unexpected(web_view.error());  // `self` takes the window down
  self->web_view_ = std::move(*web_view);
  self->fit_web_view();
  self->update_grips();
  return self;
}

// The tray icon's balloon, as the desktop shows an application's notifications; its click
// brings the window whose page sent it forward, as the tray's Open does.
std::optional<ShownNotification> Win32Window::show_notification(
    App& app, const std::weak_ptr<Win32Window>& weak, PageNotification notification) {
  auto icon = Win32TrayIcon::for_balloons(app);
  if (!icon) return std::nullopt;
  BalloonHandlers handlers;
  handlers.clicked = [weak, clicked = std::move(notification.clicked)] {
    if (auto window = weak.lock(); window && !window->is_destroyed()) {
      (void)window->show();
      (void)window->unminimize();
      (void)window->focus();
    }
    if (clicked) clicked();
  };
  handlers.gone = std::move(notification.closed);
  auto shown = icon->show_balloon(notification.title, notification.body, std::move(handlers));
  if (!shown) {
    log::write_line("could not show a notification: " + shown.error().message);
    return std::nullopt;
  }
  ShownNotification taken;
  taken.take_down = [tray = std::weak_ptr<Win32TrayIcon>(icon), number = *shown] {
    if (auto still = tray.lock()) still->take_down_balloon(number);
  };
  return taken;
}

// The web view goes first, while its host window still exists. Clearing the user data keeps
// WM_DESTROY away from handle, whose emit would call shared_from_this on an object that no longer
// has an owner.
Win32Window::~Win32Window() {
  web_view_.reset();
  if (hwnd_ != nullptr && !gone_) {
    // Gone without telling anyone: nothing that listens outlives this object.
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
}

// Recovers the object from the window's user data. Messages before WM_NCCREATE, such as the first
// WM_GETMINMAXINFO, and those after the link is cut find null and get default handling.
LRESULT CALLBACK Win32Window::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    // Stored here and not after CreateWindowExW returns, because handle needs it for the messages
    // sent in between.
    self->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      // No caption and no frame: the client area is the whole window.
      if (wparam != FALSE && (!decorations_ || fullscreen_)) return 0;
      break;
    case WM_NCHITTEST:
      if (!decorations_ && resizable_ && !fullscreen_ && !::IsZoomed(hwnd_)) {
        return hit_test(
            POINT{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))});
      }
      break;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      if (min_inner_size_ && !fullscreen_) {
        const UINT current = dpi();
        const SIZE minimum = outer_size_for(
            PhysicalSize{static_cast<std::uint32_t>(pixels(min_inner_size_->width, current)),
                         static_cast<std::uint32_t>(pixels(min_inner_size_->height, current))});
        limits->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
      }
      if (!decorations_ && !fullscreen_) {
        // Maximised without a caption, a window would cover the taskbar too: keep it to the
        // monitor's work area.
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info)) {
          limits->ptMaxPosition =
              POINT{info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
          limits->ptMaxSize =
              POINT{info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top};
        }
      }
      return 0;
    }
    case WM_MOVE: {
      if (web_view_) web_view_->host_moved();
      if (::IsIconic(hwnd_)) break;  // parked off-screen while minimised: not a place
      RECT frame{};
      ::GetWindowRect(hwnd_, &frame);
      const PhysicalPosition position{frame.left, frame.top};
      if (last_position_ != position) {
        last_position_ = position;
        emit(Moved{position});
      }
      break;
    }
    case WM_SIZE: {
      // A minimised page is not drawn; the engine then also slows its timers.
      if (web_view_) {
        web_view_->set_visible(wparam != SIZE_MINIMIZED && ::IsWindowVisible(hwnd_));
      }
      if (wparam == SIZE_MINIMIZED) break;
      fit_web_view();
      update_grips();
      // Restored from the taskbar, the active window has the keyboard on nobody.
      if (::GetActiveWindow() == hwnd_ && ::GetFocus() == nullptr) focus_page();
      const PhysicalSize size{LOWORD(lparam), HIWORD(lparam)};
      if (!gone_ && last_size_ != size) {
        last_size_ = size;
        emit(Resized{size});
      }
      break;
    }
    case WM_SHOWWINDOW:
      if (web_view_) web_view_->set_visible(wparam != FALSE && !::IsIconic(hwnd_));
      break;
    case WM_ACTIVATE: {
      const bool active = LOWORD(wparam) != WA_INACTIVE;
      const bool minimized = HIWORD(wparam) != 0;
      // The keyboard belongs in the page whenever the window is the active one. The default
      // handling would give it to this window instead, taking it back from the page.
      if (active && !minimized) focus_page();
      emit(Focused{active});
      if (active && !minimized && web_view_) return 0;
      break;
    }
    case WM_SETFOCUS:
      focus_page();
      return 0;
    case WM_PARENTNOTIFY:
      // The engine's window goes on top of the children when it is made: the edges go above.
      if (LOWORD(wparam) == WM_CREATE) update_grips();
      break;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      update_grips();  // their widths follow the scale even when the size stays
      return 0;
    }
    case WM_CLOSE:
      request_close();
      return 0;
    case WM_DESTROY:
      if (!gone_) {
        gone_ = true;
        web_view_.reset();
        grips_.reset();
        // The listeners may let go of this object; the messages still to come (WM_NCDESTROY)
        // must not find it.
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        emit(Destroyed{});
      }
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Win32Window::emit(WindowEvent event) {
  // A listener may drop the last reference to this window (a destroyed window leaves the app).
  auto keep_alive = shared_from_this();
  dispatch(event);
}

// Asks the listeners first and destroys the window only if none objected. The event is a named
// variable because their answer is read back from it, and gone_ is checked afterwards because a
// listener may already have destroyed the window.
void Win32Window::request_close() {
  auto keep_alive = shared_from_this();
  WindowEvent event = CloseRequested{};
  dispatch(event);
  if (!std::get<CloseRequested>(event).close_prevented() && !gone_) ::DestroyWindow(hwnd_);
}

// Computes the style from the flags alone, without the visible, minimised and maximised bits;
// callers merge in those they want to keep. Full screen wins over the other two flags, so they
// come back into force when it ends.
DWORD Win32Window::style() const {
  DWORD style = WS_CLIPCHILDREN;
  if (fullscreen_) return style | WS_POPUP | WS_SYSMENU;
  if (decorations_) {
    style |= WS_OVERLAPPEDWINDOW;
  } else {
    // Kept without a caption: the system menu, the taskbar's minimise and the resize border.
    style |= WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME | WS_MAXIMIZEBOX;
  }
  if (!resizable_) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  return style;
}

// Falls back to 96 when there is no handle yet or the system cannot tell, so callers never scale
// by zero.
UINT Win32Window::dpi() const {
  const UINT dpi = hwnd_ != nullptr ? ::GetDpiForWindow(hwnd_) : 0;
  return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// Only a decorated window outside full screen has a frame to add; otherwise WM_NCCALCSIZE makes
// the client area the whole window. With a frame of 8 pixels at the sides and bottom and 31 at the
// top, 800 by 600 becomes the rectangle -8, -31, 808, 608, so the result is 816 by 639.
SIZE Win32Window::outer_size_for(PhysicalSize size) const {
  RECT frame{0, 0, static_cast<LONG>(size.width), static_cast<LONG>(size.height)};
  if (decorations_ && !fullscreen_) {
    const DWORD ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
    ::AdjustWindowRectExForDpi(&frame, style(), FALSE, ex_style, dpi());
  }
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

LRESULT Win32Window::hit_test(POINT screen) const {
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  POINT at = screen;
  ::ScreenToClient(hwnd_, &at);
  return resize_edge_at(at, SIZE{client.right, client.bottom}, dpi());
}

void Win32Window::update_grips() {
  if (!grips_) return;
  grips_->update(!decorations_ && resizable_ && !fullscreen_ && !::IsZoomed(hwnd_) &&
                 !::IsIconic(hwnd_));
}

void Win32Window::focus_page() {
  if (web_view_) web_view_->take_focus();
}

void Win32Window::fit_web_view() {
  // Messages can arrive before the web view is built.
  if (!web_view_) return;
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  web_view_->fit(client);
}

// --- operations ---

Result<void> Win32Window::show_impl() {
  int command = SW_SHOW;
  if (!::IsWindowVisible(hwnd_) && pending_show_) command = *pending_show_;
  pending_show_.reset();
  ::ShowWindow(hwnd_, command);
  // Shown when it already was (the tray's Open on a window whose page is gone): no
  // WM_SHOWWINDOW comes, and the view hears it here.
  if (web_view_) web_view_->set_visible(::IsWindowVisible(hwnd_) && !::IsIconic(hwnd_));
  return {};
}

Result<void> Win32Window::hide_impl() {
  ::ShowWindow(hwnd_, SW_HIDE);
  return {};
}

// Showing a window is how Windows applies a state change; a hidden window keeps the change
// until it is shown, so that it never appears by itself.
Result<void> Win32Window::unminimize_impl() {
  if (::IsWindowVisible(hwnd_)) {
    // The check matters because SW_RESTORE on a maximised window would take it out of that state.
    if (::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
  } else if (::IsIconic(hwnd_)) {
    pending_show_ = SW_RESTORE;
  } else if (pending_show_ == SW_SHOWMINIMIZED) {
    // Withdraws only a postponed minimise; a postponed maximise stays.
    pending_show_.reset();
  }
  return {};
}

Result<void> Win32Window::focus_impl() {
  if (!::IsWindowVisible(hwnd_)) return fail("a hidden window cannot take the focus");
  ::BringWindowToTop(hwnd_);
  if (!::SetForegroundWindow(hwnd_)) return fail("the system kept the focus where it was");
  // Into the page, never through this window: the page would lose the keyboard and get it back.
  if (web_view_) {
    web_view_->take_focus();
  } else {
    ::SetFocus(hwnd_);
  }
  return {};
}

Result<void> Win32Window::minimize_impl() {
  if (::IsWindowVisible(hwnd_)) {
    ::ShowWindow(hwnd_, SW_MINIMIZE);
  } else {
    // Replaces an earlier postponed state: of several requests made while hidden, the last one
    // counts.
    pending_show_ = SW_SHOWMINIMIZED;
  }
  return {};
}

Result<void> Win32Window::maximize_impl() {
  if (fullscreen_) {
    // Nothing changes on screen yet; the window comes back maximised when full screen ends.
    fullscreen_->placement.showCmd = SW_SHOWMAXIMIZED;
  } else if (::IsWindowVisible(hwnd_)) {
    ::ShowWindow(hwnd_, SW_MAXIMIZE);
  } else {
    pending_show_ = SW_SHOWMAXIMIZED;
  }
  return {};
}

Result<void> Win32Window::unmaximize_impl() {
  if (fullscreen_) {
    fullscreen_->placement.showCmd = SW_SHOWNORMAL;
  } else if (::IsWindowVisible(hwnd_)) {
    // SW_RESTORE would also bring back a minimised window, so it is sent only to a maximised one.
    if (::IsZoomed(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
  } else if (::IsZoomed(hwnd_)) {
    // Hidden while maximised, the window keeps that state, so the normal one has to be asked for
    // at the next show.
    pending_show_ = SW_SHOWNORMAL;
  } else if (pending_show_ == SW_SHOWMAXIMIZED) {
    pending_show_.reset();
  }
  return {};
}

Result<void> Win32Window::set_fullscreen_impl(bool fullscreen) {
  if (fullscreen == fullscreen_.has_value()) return {};
  const bool visible = ::IsWindowVisible(hwnd_) != FALSE;
  if (fullscreen) {
    Restore restore{};
    restore.placement.length = sizeof restore.placement;
    ::GetWindowPlacement(hwnd_, &restore.placement);
    if (!visible && pending_show_) restore.placement.showCmd = static_cast<UINT>(*pending_show_);
    pending_show_.reset();
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info)) {
      return fail("cannot find the window's monitor");
    }
    fullscreen_ = restore;
    // Full screen covers the monitor from the window's normal state, never from maximised.
    const LONG_PTR state = ::GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_VISIBLE;
    ::SetWindowLongPtrW(hwnd_, GWL_STYLE, state | static_cast<LONG_PTR>(style()));
    const RECT& area = info.rcMonitor;
    ::SetWindowPos(hwnd_, HWND_TOP, area.left, area.top, area.right - area.left,
                   area.bottom - area.top, SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    update_grips();
    return {};
  }
  WINDOWPLACEMENT placement = fullscreen_->placement;
  fullscreen_.reset();
  const LONG_PTR state = ::GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_VISIBLE;
  ::SetWindowLongPtrW(hwnd_, GWL_STYLE, state | static_cast<LONG_PTR>(style()));
  ::SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (!visible) {
    // Placing would show it: the normal place now, the state when it is shown.
    if (placement.showCmd != SW_SHOWNORMAL) pending_show_ = static_cast<int>(placement.showCmd);
    const RECT& normal = placement.rcNormalPosition;
    ::SetWindowPos(hwnd_, nullptr, normal.left, normal.top, normal.right - normal.left,
                   normal.bottom - normal.top, SWP_NOZORDER | SWP_NOACTIVATE);
    update_grips();
    return {};
  }
  ::SetWindowPlacement(hwnd_, &placement);
  update_grips();
  return {};
}

Result<void> Win32Window::set_decorations_impl(bool decorations) {
  if (decorations == decorations_) return {};
  decorations_ = decorations;
  if (fullscreen_) return {};  // applied when full screen ends
  ::SetWindowLongPtrW(
      hwnd_, GWL_STYLE,
      (::GetWindowLongPtrW(hwnd_, GWL_STYLE) & kStateBits) | static_cast<LONG_PTR>(style()));
  ::SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  update_grips();
  return {};
}

Result<void> Win32Window::set_outer_position_impl(PhysicalPosition position) {
  if (!::SetWindowPos(hwnd_, nullptr, position.x, position.y, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return fail("cannot move the window: " + last_error());
  }
  return {};
}

Result<void> Win32Window::set_inner_size_impl(PhysicalSize size) {
  if (size.width == 0 || size.height == 0) return fail("a window cannot be resized to nothing");
  // The request is for the client area, while SetWindowPos takes the whole window.
  const SIZE outer = outer_size_for(size);
  if (!::SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return fail("cannot resize the window: " + last_error());
  }
  return {};
}

Result<void> Win32Window::begin_move_drag_impl() {
  // The move loop follows the primary button, the physical right one when a left-handed user
  // swapped them; GetAsyncKeyState reads the physical buttons.
  const int primary = ::GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
  const bool held = (::GetAsyncKeyState(primary) & 0x8000) != 0;
  if (!held) return fail("no mouse button is held down on the window");
  POINT cursor{};
  ::GetCursorPos(&cursor);
  // The press on the caption that the window does not draw: the system's move loop takes over
  // the pointer from here until the button is let go.
  ::ReleaseCapture();
  ::PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
  return {};
}

// The web view exists from the end of create until WM_DESTROY, and this call, eval and url rely on
// it.
Result<void> Win32Window::navigate_impl(std::string_view url) {
  return web_view_->navigate(url);
}

Result<void> Win32Window::eval_impl(std::string_view script) {
  return web_view_->eval(script);
}

Result<void> Win32Window::destroy_impl() {
  // DestroyWindow handles WM_DESTROY before it returns, so the listeners have already heard of the
  // end by then.
  if (!gone_) ::DestroyWindow(hwnd_);
  return {};
}

Result<bool> Win32Window::is_fullscreen_impl() const {
  return fullscreen_.has_value();
}

// Answers with the state the window is meant to have: the one saved under full screen, then the
// one postponed while hidden, then the real one. After a maximise on a hidden window this is true
// although IsZoomed still says no.
Result<bool> Win32Window::is_maximized_impl() const {
  if (fullscreen_) return fullscreen_->placement.showCmd == SW_SHOWMAXIMIZED;
  if (!::IsWindowVisible(hwnd_) && pending_show_) return *pending_show_ == SW_SHOWMAXIMIZED;
  return ::IsZoomed(hwnd_) != FALSE;
}

Result<bool> Win32Window::is_minimized_impl() const {
  // A window hidden while minimised and then unminimised has SW_RESTORE waiting, so it already
  // counts as not minimised.
  if (!::IsWindowVisible(hwnd_) && pending_show_) return *pending_show_ == SW_SHOWMINIMIZED;
  return ::IsIconic(hwnd_) != FALSE;
}

Result<bool> Win32Window::is_visible_impl() const {
  // True for a minimised or covered window too; only hiding makes it false.
  return ::IsWindowVisible(hwnd_) != FALSE;
}

Result<bool> Win32Window::is_focused_impl() const {
  return ::GetForegroundWindow() == hwnd_;
}

Result<bool> Win32Window::is_decorated_impl() const {
  // The wish, not the current look: under full screen it still tells what the window goes back to.
  return decorations_;
}

Result<bool> Win32Window::is_resizable_impl() const {
  return resizable_;
}

Result<PhysicalPosition> Win32Window::outer_position_impl() const {
  RECT frame{};
  if (!::GetWindowRect(hwnd_, &frame))
    return fail("cannot read the window's place: " + last_error());
  return PhysicalPosition{frame.left, frame.top};
}

Result<PhysicalSize> Win32Window::inner_size_impl() const {
  RECT client{};
  if (!::GetClientRect(hwnd_, &client)) {
    return fail("cannot read the window's size: " + last_error());
  }
  return PhysicalSize{static_cast<std::uint32_t>(client.right - client.left),
                      static_cast<std::uint32_t>(client.bottom - client.top)};
}

Result<double> Win32Window::scale_factor_impl() const {
  // The divisor is a double, so 144 DPI gives 1.5 and not 1.
  return dpi() / kBaseDpi;
}

Result<std::vector<Monitor>> Win32Window::monitors_impl() const {
  MonitorList list;
  // The callback runs before this call returns, so handing it the address of a local list is
  // enough.
  if (!::EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list))) {
    return fail("cannot list the monitors");
  }
  // A member of a local object is not moved by itself on return, so without the explicit move the
  // list would be copied.
  return std::move(list.monitors);
}

Result<std::string> Win32Window::url_impl() const {
  return web_view_->url();
}

}  // namespace zentik::shell::win32
