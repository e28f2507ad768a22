// What the main window does when its page leaves the current document. The page starts sign-in
// by navigating to the auth-bridge start address, which must open in the user's browser and not
// in the window; pop-ups of the application's own origin stay in the web engine, and pop-ups to
// other web and mail addresses go to the browser. Everything that reaches the browser goes
// through `open_in_browser`. Main thread only.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.hpp"
#include "base/url/url.hpp"
#include "shell/window_options.hpp"

namespace zentik::shell {
class App;
}

namespace zentik::app {

inline constexpr std::string_view AUTH_BRIDGE_START_PATH = "/api/auth-bridge/start";

// The prefix of the line a failed `open_in_browser` writes: prefix, URL, infix, error.
inline constexpr std::string_view kCouldNotOpen = "could not open ";
inline constexpr std::string_view kInTheBrowser = " in the browser: ";

// An http(s) URL whose path is exactly AUTH_BRIDGE_START_PATH and whose query, read as
// form-encoded pairs, holds the pair to=desktop. Host, port, user and fragment do not matter.
[[nodiscard]] bool is_auth_bridge_start(const url::Url& url);

// A blob or about address, or one of the same origin as `app_url`.
[[nodiscard]] bool may_open_in_new_window(const url::Url& url, const url::Url& app_url);

// Where `open_in_browser` hands its URLs. Without one among the application's state, the
// system opener opens them with the user's default handler; tests manage a recording one.
struct BrowserOpener {
  std::function<Result<void>(std::string_view url)> open_url;
};

// Hands the URL's text to the opener. A refusal is one line on the error stream and nothing
// more: the caller has already decided, and nothing is retried.
void open_in_browser(shell::App& app, const url::Url& url);

// The main window's navigation rule: an auth-bridge start is cancelled, so the window stays on
// its document, and then opens in the browser; every other navigation loads in the window.
[[nodiscard]] shell::NavigationRule make_navigation_rule(shell::App& app);

// The main window's new-window rule: allowed when `may_open_in_new_window` holds; otherwise
// mailto, https and http addresses go to the browser, and the request is denied in any case.
[[nodiscard]] shell::NewWindowRule make_new_window_rule(shell::App& app, url::Url app_url);

}  // namespace zentik::app
