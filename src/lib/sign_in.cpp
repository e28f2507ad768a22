#include "src/lib/sign_in.hpp"

#include <cstdio>
#include <utility>

#include "base/json.hpp"
#include "base/log.hpp"
#include "shell/app.hpp"
#include "src/lib/main_window.hpp"

namespace zentik::app {

namespace {

void write_error_line(std::string line) {
  log::write_line(line);
}

// The links of an event payload, all or nothing: one text that is not a URL spoils the event.
std::optional<std::vector<url::Url>> read_links(std::string_view payload_json) {
  auto texts = json::parse_as<std::vector<std::string>>(payload_json);
  if (!texts) return std::nullopt;
  std::vector<url::Url> links;
  links.reserve(texts->size());
  for (const std::string& text : *texts) {
    auto link = url::Url::parse(text);
    if (!link) return std::nullopt;
    links.push_back(std::move(*link));
  }
  return links;
}

}  // namespace

std::optional<url::Url> sign_in_callback_target(const url::Url& link, const url::Url& app_url) {
  // "The full text of that copy must be exactly SIGN_IN_CALLBACK_URL": a query, a trailing
  // slash, a port, user information or another path each make it some other link.
  if (link.href_without_fragment() != SIGN_IN_CALLBACK_URL) return std::nullopt;
  // An absolute path: the origin of `app_url` is all that is kept of it.
  auto target = url::Url::parse(SIGN_IN_CALLBACK_PATH, &app_url);
  if (!target) return std::nullopt;
  // The fragment carries the sign-in data; without one there is nothing to sign in with.
  const auto fragment = link.fragment();
  if (!fragment) return std::nullopt;
  target->set_fragment(*fragment);
  return std::move(*target);
}

void open_sign_in_callbacks(shell::App& app, std::string_view payload_json,
                            const url::Url& app_url) {
  const auto links = read_links(payload_json);
  if (!links) return;
  const auto window = app.get_window(kMainWindowLabel);
  if (!window) return;
  for (const url::Url& link : *links) {
    const auto target = sign_in_callback_target(link, app_url);
    if (!target) continue;
    if (auto navigated = window->navigate(target->href()); !navigated) {
      write_error_line(std::string(kCouldNotOpenSignInCallback) + navigated.error().message);
    }
  }
  show_main_window(app);
}

void SecondLaunchHandler::operator()(shell::App& app, const std::vector<std::string>& /*args*/,
                                     const std::string& /*cwd*/) const {
  show_main_window(app);
}

}  // namespace zentik::app
