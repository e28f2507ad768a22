// The main window's own page for the times Zentik cannot be reached (no network at login, the
// service down): a few words in the tray's language and a "Try again" button. The window shows it
// in place of the engine's error page and keeps trying by itself (shell/recovery.hpp); the button
// only tries at once. The page goes to where the user was going, sign-in fragment included.
#pragma once

#include <string>
#include <string_view>

#include "base/url/url.hpp"
#include "shell/window_options.hpp"
#include "src/lib/tray_language.hpp"

namespace zentik::app {

struct UnreachableTexts {
  std::string_view lang;  // the document's language tag
  std::string_view heading;
  std::string_view explanation;
  std::string_view try_again;
};

[[nodiscard]] const UnreachableTexts& unreachable_texts(TrayLanguage language);

// The whole document, whose button replaces it with `target`.
[[nodiscard]] std::string unreachable_page_html(TrayLanguage language, const url::Url& target);

// For the main window: the page for a load of `app_url`'s origin, in the language the tray would
// choose now; a load of any other site keeps the engine's own error page.
[[nodiscard]] shell::UnreachablePage make_unreachable_page(url::Url app_url);

}  // namespace zentik::app
