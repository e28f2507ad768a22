#include "src/lib/navigation.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "desktop/opener.hpp"
#include "shell/app.hpp"

namespace zentik::app {

namespace {

constexpr std::string_view kBridgeQueryName = "to";
constexpr std::string_view kBridgeQueryValue = "desktop";

void write_error_line(std::string line) {
  log::write_line(line);
}

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

}  // namespace

bool is_auth_bridge_start(const url::Url& url) {
  if (!is_web_scheme(url.scheme())) return false;
  if (url.pathname() != AUTH_BRIDGE_START_PATH) return false;
  const auto query = url.query();
  if (!query) return false;
  for (const auto& [name, value] : url::parse_form_urlencoded(*query)) {
    if (name == kBridgeQueryName && value == kBridgeQueryValue) return true;
  }
  return false;
}

bool may_open_in_new_window(const url::Url& url, const url::Url& app_url) {
  // Tested before the origin: a blob's origin is its creator's, and about:blank has none.
  if (url.scheme() == "blob" || url.scheme() == "about") return true;
  return url.origin() == app_url.origin();
}

void open_in_browser(shell::App& app, const url::Url& url) {
  Result<void> opened;
  if (const auto* opener = app.try_state<BrowserOpener>(); opener != nullptr && opener->open_url) {
    opened = opener->open_url(url.href());
  } else {
    // Opening keeps no state in the opener, so this one is as good as the extension's.
    opened = desktop::SystemOpener().open_url(url.href());
  }
  if (!opened) {
    std::string line(kCouldNotOpen);
    line += url.href();
    line += kInTheBrowser;
    line += opened.error().message;
    write_error_line(std::move(line));
  }
}

shell::NavigationRule make_navigation_rule(shell::App& app) {
  shell::NavigationRule rule;
  rule.decide = [](const std::string& text) {
    // What does not parse is no auth-bridge start; the engine decides what becomes of it.
    auto url = url::Url::parse(text);
    return url && is_auth_bridge_start(*url) ? shell::NavigationDecision::cancel
                                             : shell::NavigationDecision::allow;
  };
  rule.cancelled = [&app](const std::string& text) {
    if (auto url = url::Url::parse(text)) open_in_browser(app, *url);
  };
  return rule;
}

shell::NewWindowRule make_new_window_rule(shell::App& app, url::Url app_url) {
  return [&app, app_url = std::move(app_url)](const std::string& text) {
    auto url = url::Url::parse(text);
    if (!url) return shell::NewWindowDecision::deny;
    if (may_open_in_new_window(*url, app_url)) return shell::NewWindowDecision::allow;
    const std::string_view scheme = url->scheme();
    if (scheme == "mailto" || is_web_scheme(scheme)) open_in_browser(app, *url);
    return shell::NewWindowDecision::deny;
  };
}

}  // namespace zentik::app
