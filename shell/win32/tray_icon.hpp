// The tray icon on Windows: a notification-area icon owned by a hidden window of its own, which
// receives the icon's mouse messages, the menu's choices and the taskbar's "TaskbarCreated"
// (after which the icon is added again: a restarted taskbar forgets every icon). It also shows
// balloons, the notification area's own notifications, and says when one is clicked or gone.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/tray.hpp"
#include "shell/win32/icon_image.hpp"
#include "shell/win32/tray_menu.hpp"

namespace zentik::shell::win32 {

// What becomes of a balloon, on the main thread; each handler at most once, and one of the two.
struct BalloonHandlers {
  std::function<void()> clicked;
  // Timed out, closed by the user, replaced by the next balloon, or taken down with the icon.
  std::function<void()> gone;
};

// What the icon last gave the notification area for a balloon, for tests: the system keeps no
// readable copy.
struct ShownBalloon {
  std::wstring title;
  std::wstring text;
  DWORD flags = 0;
  HICON icon = nullptr;
};

class Win32TrayIcon final : public TrayIcon {
 public:
  // The message the notification area sends to `window()` for the icon, in the original form:
  // the mouse message in the low word of lParam, the icon's number (`kIconNumber`) in wParam.
  static constexpr UINT kCallbackMessage = WM_APP + 1;
  static constexpr UINT kIconNumber = 1;

  [[nodiscard]] static Result<std::shared_ptr<TrayIcon>> create(App& app, TrayIconOptions options);
  ~Win32TrayIcon() override;

  HWND window() const { return window_; }
  HMENU menu_handle() const { return menu_ ? menu_->handle() : nullptr; }

  // The icon that shows the application's balloons: the first of its icons still there.
  [[nodiscard]] static std::shared_ptr<Win32TrayIcon> for_balloons(App& app);

  // Shows a balloon from the icon with its picture, the title and text cut to what the
  // notification area takes; one still up is replaced (and hears `gone`). Gives the balloon's
  // number. Main thread.
  [[nodiscard]] Result<std::uint64_t> show_balloon(const std::string& title,
                                                   const std::string& text,
                                                   BalloonHandlers handlers);
  // Takes balloon `number` down, if it is still up, without a word to its handlers.
  void take_down_balloon(std::uint64_t number);
  const std::optional<ShownBalloon>& last_balloon() const { return last_balloon_; }

 protected:
  Result<void> set_icon_impl(const std::optional<Image>& icon) override;
  Result<void> set_tooltip_impl(const std::string& tooltip) override;
  void remove_impl() override;

 private:
  Win32TrayIcon(App& app, TrayIconOptions options, HWND window);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void mouse(UINT event);
  void balloon_ended(bool clicked);
  [[nodiscard]] Result<void> add();
  [[nodiscard]] Result<void> modify(UINT flags);
  NOTIFYICONDATAW data(UINT flags) const;
  void tear_down();

  HWND window_;
  UINT taskbar_created_;
  IconHandle icon_;
  std::wstring tooltip_;
  std::unique_ptr<PopupMenu> menu_;
  std::optional<BalloonHandlers> balloon_;
  std::uint64_t balloon_number_ = 0;  // of the one up, or of the last one shown
  std::optional<ShownBalloon> last_balloon_;
};

}  // namespace zentik::shell::win32
