#include "shell/win32/tray_icon.hpp"

#include <shellapi.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "base/utf16_win32.hpp"
#include "shell/app.hpp"

namespace zentik::shell {

Result<std::shared_ptr<TrayIcon>> detail::make_platform_tray(App& app, TrayIconOptions options) {
  return win32::Win32TrayIcon::create(app, std::move(options));
}

}  // namespace zentik::shell

namespace zentik::shell::win32 {

namespace {

constexpr wchar_t kTrayClass[] = L"ZentikTrayWindow";

// The point starts zeroed, so a failed query gives (0, 0), which the event types use for an
// unknown position.
PhysicalPosition cursor_position() {
  POINT at{};
  ::GetCursorPos(&at);
  return PhysicalPosition{at.x, at.y};
}

// As much of `text` as the field holds with its terminator, never half of a surrogate pair.
template <std::size_t N>
void copy_cut(const std::wstring& text, wchar_t (&field)[N]) {
  std::size_t length = std::min(text.size(), N - 1);
  if (length < text.size() && length > 0 && IS_HIGH_SURROGATE(text[length - 1])) --length;
  std::copy_n(text.begin(), length, field);
  field[length] = L'\0';
}

// The application's icons in the order they were made.
struct BalloonIcons {
  std::vector<std::weak_ptr<Win32TrayIcon>> icons;
};

}  // namespace

// Registering the same string gives the same message number across the session, which is how the
// taskbar's broadcast is recognised. The number is 0 on failure, and its users check for that.
Win32TrayIcon::Win32TrayIcon(App& app, TrayIconOptions options, HWND window)
    : TrayIcon(app, std::move(options)),
      window_(window),
      taskbar_created_(::RegisterWindowMessageW(L"TaskbarCreated")) {}

Result<std::shared_ptr<TrayIcon>> Win32TrayIcon::create(App& app, TrayIconOptions options) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW found{};
  found.cbSize = sizeof found;
  if (!::GetClassInfoExW(instance, kTrayClass, &found)) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32TrayIcon::window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kTrayClass;
    if (::RegisterClassExW(&window_class) == 0) {
      return fail("cannot register the tray's window class: " +
                  std::system_category().message(static_cast<int>(::GetLastError())));
    }
  }
  // Top-level and never shown: a message-only window would not hear "TaskbarCreated", which is
  // broadcast to top-level windows.
  HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, instance, nullptr);
  if (window == nullptr) {
    return fail("cannot create the tray's window: " +
                std::system_category().message(static_cast<int>(::GetLastError())));
  }
  std::shared_ptr<Win32TrayIcon> icon(new Win32TrayIcon(app, std::move(options), window));
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(icon.get()));
  // An elevated process would not get the broadcast from the unelevated taskbar otherwise.
  if (icon->taskbar_created_ != 0) {
    ::ChangeWindowMessageFilterEx(window, icon->taskbar_created_, MSGFLT_ALLOW, nullptr);
  }

  if (icon->options().icon) {
    auto made = make_icon(*icon->options().icon);
    if (!made) return std::unexpected(made.error());
    icon->icon_ = std::move(*made);
  }
  icon->tooltip_ = utf16::from_utf8(icon->options().tooltip);
  if (icon->options().menu) icon->menu_ = std::make_unique<PopupMenu>(icon->options().menu);
  if (auto added = icon->add(); !added) return std::unexpected(added.error());
  app.manage(BalloonIcons{});
  app.state<BalloonIcons>().icons.push_back(icon);
  return std::shared_ptr<TrayIcon>(std::move(icon));
}

Win32TrayIcon::~Win32TrayIcon() {
  tear_down();
}

NOTIFYICONDATAW Win32TrayIcon::data(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconNumber;
  data.uFlags = flags;
  data.uCallbackMessage = kCallbackMessage;
  data.hIcon = icon_.get();
  // The notification area shows at most 127 characters of a tooltip.
  copy_cut(tooltip_, data.szTip);
  return data;
}

std::shared_ptr<Win32TrayIcon> Win32TrayIcon::for_balloons(App& app) {
  auto* made = app.try_state<BalloonIcons>();
  if (made == nullptr) return nullptr;
  for (const auto& each : made->icons) {
    if (auto icon = each.lock(); icon && icon->window_ != nullptr) return icon;
  }
  return nullptr;
}

Result<std::uint64_t> Win32TrayIcon::show_balloon(const std::string& title, const std::string& text,
                                                  BalloonHandlers handlers) {
  if (window_ == nullptr) return fail("the tray icon is removed");
  NOTIFYICONDATAW shown = data(NIF_INFO);
  copy_cut(utf16::from_utf8(title), shown.szInfoTitle);
  // An empty text takes the balloon down instead of showing one.
  copy_cut(utf16::from_utf8(text.empty() ? " " : text), shown.szInfo);
  // The application's own picture, the icon's; without one the notification area's.
  shown.dwInfoFlags = icon_ ? NIIF_USER | NIIF_LARGE_ICON : NIIF_NONE;
  shown.hBalloonIcon = icon_.get();
  last_balloon_ =
      ShownBalloon{shown.szInfoTitle, shown.szInfo, shown.dwInfoFlags, shown.hBalloonIcon};
  // The one it replaces is gone for whoever showed it.
  if (balloon_) balloon_ended(false);
  if (!::Shell_NotifyIconW(NIM_MODIFY, &shown)) {
    return fail("the notification area did not take the notification");
  }
  balloon_ = std::move(handlers);
  return ++balloon_number_;
}

void Win32TrayIcon::take_down_balloon(std::uint64_t number) {
  if (!balloon_ || number != balloon_number_ || window_ == nullptr) return;
  balloon_.reset();
  // An empty text takes the balloon down.
  NOTIFYICONDATAW down = data(NIF_INFO);
  last_balloon_ = ShownBalloon{};
  ::Shell_NotifyIconW(NIM_MODIFY, &down);
}

void Win32TrayIcon::balloon_ended(bool clicked) {
  if (!balloon_) return;
  BalloonHandlers ended = *std::exchange(balloon_, std::nullopt);
  const auto& handler = clicked ? ended.clicked : ended.gone;
  if (handler) handler();
}

Result<void> Win32TrayIcon::add() {
  NOTIFYICONDATAW added = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  if (!::Shell_NotifyIconW(NIM_ADD, &added)) {
    return fail("the notification area did not take the tray icon");
  }
  return {};
}

Result<void> Win32TrayIcon::modify(UINT flags) {
  NOTIFYICONDATAW changed = data(flags);
  if (!::Shell_NotifyIconW(NIM_MODIFY, &changed)) {
    return fail("the notification area did not take the change of the tray icon");
  }
  return {};
}

// The new picture is converted before anything changes, so a failed conversion leaves the current
// icon in place. Without a picture the handle sent is null.
Result<void> Win32TrayIcon::set_icon_impl(const std::optional<Image>& icon) {
  IconHandle made;
  if (icon) {
    auto result = make_icon(*icon);
    if (!result) return std::unexpected(result.error());
    made = std::move(*result);
  }
  // The old icon is shown until the notification area has the new one.
  std::swap(icon_, made);
  return modify(NIF_ICON);
}

Result<void> Win32TrayIcon::set_tooltip_impl(const std::string& tooltip) {
  // Stored in full before the request, so the new text is also what a later `add` uses, even if
  // this change is refused.
  tooltip_ = utf16::from_utf8(tooltip);
  return modify(NIF_TIP);
}

void Win32TrayIcon::remove_impl() {
  tear_down();
}

void Win32TrayIcon::tear_down() {
  if (window_ == nullptr) return;
  balloon_ended(false);
  NOTIFYICONDATAW removed = data(0);
  ::Shell_NotifyIconW(NIM_DELETE, &removed);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(std::exchange(window_, nullptr));
  menu_.reset();
  icon_.reset();
}

LRESULT CALLBACK Win32TrayIcon::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null while CreateWindowExW is still sending its first messages, and again once `tear_down` has
  // cleared it.
  auto* icon = reinterpret_cast<Win32TrayIcon*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (icon == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  return icon->handle(message, wparam, lparam);
}

LRESULT Win32TrayIcon::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kCallbackMessage) {
    if (wparam != kIconNumber) return 0;
    switch (LOWORD(lparam)) {
      case NIN_BALLOONUSERCLICK:
        balloon_ended(true);
        break;
      // Closed by the user or timed out, and hidden with the icon.
      case NIN_BALLOONTIMEOUT:
      case NIN_BALLOONHIDE:
        balloon_ended(false);
        break;
      case NIN_BALLOONSHOW:
        break;
      default:
        mouse(LOWORD(lparam));
        break;
    }
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(wparam) == 0 && menu_) {
    if (auto item = menu_->item_for(LOWORD(wparam))) menu_item_clicked(*item);
    return 0;
  }
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // The taskbar started again without our icon; if adding fails now, the next start of it
    // brings another chance.
    (void)add();
    return 0;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

// The pointer is read once, so the event and the menu share one position. The handler hears of a
// click before the menu opens, and the menu opens on release, not on press.
void Win32TrayIcon::mouse(UINT event) {
  const PhysicalPosition at = cursor_position();
  const std::string& icon_id = id();
  bool open_menu = false;
  switch (event) {
    case WM_LBUTTONDOWN:
      icon_event(TrayClick{icon_id, at, MouseButton::left, MouseButtonState::pressed});
      break;
    case WM_LBUTTONUP:
      icon_event(TrayClick{icon_id, at, MouseButton::left, MouseButtonState::released});
      open_menu = options().menu_on_left_click;
      break;
    case WM_RBUTTONDOWN:
      icon_event(TrayClick{icon_id, at, MouseButton::right, MouseButtonState::pressed});
      break;
    case WM_RBUTTONUP:
      icon_event(TrayClick{icon_id, at, MouseButton::right, MouseButtonState::released});
      open_menu = true;
      break;
    case WM_MBUTTONDOWN:
      icon_event(TrayClick{icon_id, at, MouseButton::middle, MouseButtonState::pressed});
      break;
    case WM_MBUTTONUP:
      icon_event(TrayClick{icon_id, at, MouseButton::middle, MouseButtonState::released});
      break;
    case WM_LBUTTONDBLCLK:
      icon_event(TrayDoubleClick{icon_id, at, MouseButton::left});
      break;
    case WM_RBUTTONDBLCLK:
      icon_event(TrayDoubleClick{icon_id, at, MouseButton::right});
      break;
    case WM_MBUTTONDBLCLK:
      icon_event(TrayDoubleClick{icon_id, at, MouseButton::middle});
      break;
    case WM_MOUSEMOVE:
      icon_event(TrayMove{icon_id, at});
      break;
    default:
      break;
  }
  // The handler may have removed the icon, and its menu with it.
  if (open_menu && menu_ && window_ != nullptr) menu_->track(window_, POINT{at.x, at.y});
}

}  // namespace zentik::shell::win32
