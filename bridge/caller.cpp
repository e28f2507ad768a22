#include "bridge/caller.hpp"

#include <algorithm>

namespace zentik::bridge {

bool is_local_page(const url::Url& page, const OriginRules& rules) {
  const std::string_view builtin_scheme = page.scheme() == "https" ? "https" : "http";
  const std::string hostname = page.hostname();
  if (page.scheme() == builtin_scheme && hostname == kBuiltinPageHost) return true;
  if (page.origin() == rules.frontend_location.origin()) return true;
  return page.scheme() == builtin_scheme &&
         std::ranges::any_of(rules.private_schemes, [&hostname](const std::string& scheme) {
           return hostname == scheme + ".localhost";
         });
}

Caller classify_caller(const url::Url& page, std::string window_label, std::string webview_label,
                       const OriginRules& rules) {
  Caller caller{std::move(window_label), std::move(webview_label), std::nullopt};
  if (!is_local_page(page, rules)) caller.remote_url = page;
  return caller;
}

}  // namespace zentik::bridge
