// Moving private-scheme requests and answers between the engine's types and ours, and keeping
// requests that no one answers until their page goes away.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/page_channel.hpp"
#include "shell/scheme.hpp"

namespace zentik::shell::gtk {

[[nodiscard]] SchemeRequest read_scheme_request(WebKitURISchemeRequest* request);

// The responder for `request`: answers it once, on the main thread, from whichever thread it is
// called. When every copy is dropped unanswered, the request is parked on its web view and
// failed only when the view commits a new document or is destroyed, so the page sees no answer
// while it lives. At most `max_parked_requests` wait per view, and their bodies, which the
// engine keeps with them, add up to at most `max_parked_body_bytes`; beyond either the oldest
// fail, and a request whose body alone is larger fails at once.
[[nodiscard]] SchemeResponder make_scheme_responder(WebKitURISchemeRequest* request);

inline constexpr std::size_t max_parked_requests = 256;
inline constexpr std::size_t max_parked_body_bytes = std::size_t{16} << 20;

// The number of parked requests of `view`, for tests.
std::size_t parked_request_count(WebKitWebView* view);

}  // namespace zentik::shell::gtk
