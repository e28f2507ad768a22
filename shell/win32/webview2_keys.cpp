#include "shell/win32/webview2_keys.hpp"

namespace zentik::shell::win32 {

bool is_browser_key_switched_off(const KeyPress& key) {
  switch (key.virtual_key) {
    // Any modifiers: Shift+F5 and Ctrl+F5 reload too, Shift+F3 finds backwards.
    case VK_F5:
    case VK_F3:
    case VK_BROWSER_REFRESH:
    case VK_BROWSER_BACK:
    case VK_BROWSER_FORWARD:
    case VK_BROWSER_SEARCH:
      return true;
    case VK_LEFT:
    case VK_RIGHT:
      return key.alt && !key.ctrl;
    case 'R':
    case 'F':
    case 'G':  // find next
      return key.ctrl && !key.alt;
    default:
      return false;
  }
}

}  // namespace zentik::shell::win32
