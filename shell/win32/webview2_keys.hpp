// Which of the engine's browser keys the window keeps. Zoom and print stay the engine's own;
// reload, back and forward, and find are off: a desktop app has no address bar to come back
// from a page reloaded half-way, and its own pages are the only history it has.
#pragma once

#include <windows.h>

namespace zentik::shell::win32 {

struct KeyPress {
  UINT virtual_key = 0;
  bool ctrl = false;
  bool alt = false;
};

// True for a key the engine must not act on.
[[nodiscard]] bool is_browser_key_switched_off(const KeyPress& key);

}  // namespace zentik::shell::win32
