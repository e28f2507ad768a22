/*
 * Classes a page as local if its origin equals the frontend's or the platform rule claims it, and
 * stores the URL in the Caller only for remote pages.
 */
#include "bridge/caller.hpp"

namespace zentik::bridge {

bool is_local_page(const url::Url& page, const OriginRules& rules) {
  if (page.origin() == rules.frontend_location.origin()) return true;
  return detail::is_shell_page(page, rules);
}

Caller classify_caller(const url::Url& page, std::string window_label, std::string webview_label,
                       const OriginRules& rules) {
  Caller caller{std::move(window_label), std::move(webview_label), std::nullopt};
  if (!is_local_page(page, rules)) caller.remote_url = page;
  return caller;
}

}  // namespace zentik::bridge
