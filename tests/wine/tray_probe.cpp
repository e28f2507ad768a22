// A script's eyes and hand for the program's tray icon under Wine, from another process: whether
// the icon is in the notification area, and the user's road to its Quit item (a right click on
// the icon, then Down three times past Open, the start-at-login item and the separator, and
// Enter).
//
//   tray_probe present <seconds to wait>   exit 0 when the icon is there
//   tray_probe quit <seconds to wait>      exit 0 once Quit was chosen in the icon's menu
//   tray_probe open <seconds to wait>      the same for Open, the menu's first item
//
// Exit status 1 when what was waited for never came, 2 on bad usage.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "shell/win32/tray_icon.hpp"

namespace {

using zentik::shell::win32::Win32TrayIcon;

using Clock = std::chrono::steady_clock;

template <class F>
HWND wait_for(int seconds, F find) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    if (HWND found = find()) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

HWND tray_window() {
  return ::FindWindowW(L"ZentikTrayWindow", nullptr);
}

// The notification area takes a change of nothing for an icon it shows, and refuses it for
// one it does not know.
bool icon_shown(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = Win32TrayIcon::kIconNumber;
  data.uFlags = 0;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string_view command = argv[1];
  const int seconds = std::atoi(argv[2]);

  if (command == "present") {
    HWND window = wait_for(seconds, [] {
      HWND found = tray_window();
      return found != nullptr && icon_shown(found) ? found : nullptr;
    });
    if (window == nullptr) {
      std::fputs("no tray icon appeared\n", stderr);
      return 1;
    }
    std::puts("tray icon: added");
    return 0;
  }

  if (command == "quit" || command == "open") {
    HWND window = wait_for(seconds, tray_window);
    if (window == nullptr) {
      std::fputs("no tray window\n", stderr);
      return 1;
    }
    // The notification area's message for a right button let go over the icon. Posted: the
    // menu's loop runs inside the handling of it.
    ::PostMessageW(window, Win32TrayIcon::kCallbackMessage, Win32TrayIcon::kIconNumber,
                   WM_RBUTTONUP);
    HWND menu = wait_for(seconds, [] {
      HWND found = ::FindWindowW(L"#32768", nullptr);
      return found != nullptr && ::IsWindowVisible(found) ? found : nullptr;
    });
    if (menu == nullptr) {
      std::fputs("the tray's menu did not open\n", stderr);
      return 1;
    }
    const int downs = command == "quit" ? 3 : 1;
    for (int i = 0; i < downs; ++i) ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    std::printf("%s chosen\n", command == "quit" ? "quit" : "open");
    return 0;
  }
  return 2;
}
