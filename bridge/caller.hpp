// Whether the page behind a call is one of the application's own ("local") or another site's
// ("remote"); the permission table grants by that class.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/url/url.hpp"
#include "bridge/acl.hpp"

namespace zentik::bridge {

// The host of the shell's own built-in page address ("http://velto.localhost", or https for an
// https caller). No page of this program comes from it.
inline constexpr std::string_view kBuiltinPageHost = "velto.localhost";

struct OriginRules {
  url::Url frontend_location;  // the origin of `APP_URL` with the path "/"
  // Our private schemes; "<name>.localhost" is their host in the http form of their address.
  std::vector<std::string> private_schemes{"ipc"};
};

// Local: the frontend location's origin (same scheme, host and port), so the hosted page at
// `APP_URL` is local; or a page the shell itself serves (`detail::is_shell_page`).
[[nodiscard]] bool is_local_page(const url::Url& page, const OriginRules& rules);

[[nodiscard]] Caller classify_caller(const url::Url& page, std::string window_label,
                                     std::string webview_label, const OriginRules& rules);

namespace detail {

// Whether `page` is one the shell itself serves, by the platform's rule. Windows: the built-in
// page address (same scheme and host), or a "<scheme>.localhost" host of one of our private
// schemes, under the built-in address's scheme (https for an https page, else http). Linux:
// none, since the program serves no page there.
[[nodiscard]] bool is_shell_page(const url::Url& page, const OriginRules& rules);

}  // namespace detail

}  // namespace zentik::bridge
