// The user's default browser and mail program as the real-program tests see them: a recording
// stand-in (stand_in_browser.py) made the default handler of http, https and mailto links in a
// run's private XDG folders, so that the system opener reaches it through the desktop's own
// handler lookup, exactly as it would reach a real browser. It never opens anything.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/app/app_harness.hpp"

namespace zentik::e2e::app {

class StandInBrowser {
 public:
  // With `signs_in`, an auth-bridge start address is followed as a person signing in would:
  // the sign-in page's #continue link is handed to xdg-open.
  StandInBrowser(const UserFolders& folders, bool signs_in);

  // Everything it has written so far, oldest first.
  std::vector<json> records() const;
  // The addresses it was given, in the order they were recorded.
  std::vector<std::string> opened() const;
  std::optional<json> wait_record(const std::function<bool(const json&)>& match,
                                  std::chrono::milliseconds limit = kPatience) const;
  bool wait_opened(const std::string& url) const;

 private:
  std::filesystem::path record_;
};

// The top-level windows the window manager manages now (the main window, the engine's own
// windows for allowed pop-ups).
std::size_t managed_window_count();
// The window that has the keyboard focus, as the window manager says.
std::optional<unsigned long> active_window();

// Clicks the main window's page at (x, y) of its client area with the real pointer, holding the
// keys of `modifiers` (xdotool names, such as "ctrl" or "shift"; none when empty).
bool click_page(const WindowInfo& window, int x, int y, const std::string& modifiers = "");

}  // namespace zentik::e2e::app
