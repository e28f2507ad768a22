// The tray icon on Windows: a notification-area icon owned by a hidden window of its own, which
// receives the icon's mouse messages, the menu's choices and the taskbar's "TaskbarCreated"
// (after which the icon is added again: a restarted taskbar forgets every icon).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "shell/tray.hpp"
#include "shell/win32/icon_image.hpp"
#include "shell/win32/tray_menu.hpp"

namespace zentik::shell::win32 {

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

 protected:
  Result<void> set_icon_impl(const std::optional<Image>& icon) override;
  Result<void> set_tooltip_impl(const std::string& tooltip) override;
  void remove_impl() override;

 private:
  Win32TrayIcon(App& app, TrayIconOptions options, HWND window);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void mouse(UINT event);
  [[nodiscard]] Result<void> add();
  [[nodiscard]] Result<void> modify(UINT flags);
  NOTIFYICONDATAW data(UINT flags) const;
  void tear_down();

  HWND window_;
  UINT taskbar_created_;
  IconHandle icon_;
  std::wstring tooltip_;
  std::unique_ptr<PopupMenu> menu_;
};

}  // namespace zentik::shell::win32
