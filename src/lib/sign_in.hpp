// The return from the browser after sign-in. The browser ends sign-in on a link of the program's
// own scheme, SIGN_IN_CALLBACK_URL, with the sign-in data in the fragment; that link reaches the
// program as its start-up argument, or forwarded by a second copy and announced as
// "deep-link://new-url". Either way it becomes SIGN_IN_CALLBACK_PATH on `APP_URL` with the same
// fragment, shown in the main window. The fragment never goes to a server from here: it only
// becomes part of the address the window navigates to. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url/url.hpp"

namespace zentik::shell {
class App;
}

namespace zentik::app {

inline constexpr std::string_view SIGN_IN_CALLBACK_URL = "com.zentik.desktop://auth/callback";
inline constexpr std::string_view SIGN_IN_CALLBACK_PATH = "/auth/callback";

inline constexpr std::string_view kCouldNotOpenSignInCallback =
    "could not open the sign-in callback: ";

// The page inside the web application that `link` stands for: SIGN_IN_CALLBACK_PATH on
// `app_url`, with the link's fragment. Nothing when the link without its fragment is not
// exactly SIGN_IN_CALLBACK_URL, or when it has no fragment at all (an empty one counts).
[[nodiscard]] std::optional<url::Url> sign_in_callback_target(const url::Url& link,
                                                              const url::Url& app_url);

// The listener of "deep-link://new-url": `payload_json` is a JSON array of link texts. Each
// sign-in callback among them navigates the main window, in order; then the window is brought
// forward, callback or not. A payload of another shape is ignored, and without a main window
// nothing happens at all.
void open_sign_in_callbacks(shell::App& app, std::string_view payload_json,
                            const url::Url& app_url);

// What the running copy does for a later launch. The link in its command line, if any, has
// already been taken by the link scheme; all that is left is to bring the window forward.
struct SecondLaunchHandler {
  void operator()(shell::App& app, const std::vector<std::string>& args,
                  const std::string& cwd) const;
};

}  // namespace zentik::app
