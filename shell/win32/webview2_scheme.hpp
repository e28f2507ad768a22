// Our private schemes on the Edge web view. It cannot own a scheme, so the page reaches scheme
// "<name>" at "http://<name>.localhost/" and the engine hands each such request to us through its
// WebResourceRequested event; the answer goes back through the event's deferral, from whichever
// thread the application answers on.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "shell/page_channel.hpp"
#include "shell/scheme.hpp"
#include "shell/win32/com_ptr.hpp"

namespace zentik::shell::win32 {

// "http://<name>.localhost/*": the filter that sends a scheme's requests to us.
[[nodiscard]] std::wstring scheme_request_filter(std::string_view scheme);
// Which of `schemes` the address `uri` belongs to, by its origin; npos for none.
[[nodiscard]] std::size_t scheme_of_request(std::string_view uri,
                                            const std::vector<std::string>& schemes);

[[nodiscard]] Result<SchemeRequest> read_web_resource_request(
    ICoreWebView2WebResourceRequest* request);

[[nodiscard]] Result<ComPtr<ICoreWebView2WebResourceResponse>> make_web_resource_response(
    ICoreWebView2Environment* environment, const SchemeResponse& response);

// One request the engine waits on: the event's arguments, their deferral (none for an answer given
// before the event's handler returns) and the environment that makes the response.
struct PendingRequest {
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
  ComPtr<ICoreWebView2Deferral> deferral;  // none while the event is still being handled
  std::size_t body_bytes = 0;
  bool preflight = false;  // an OPTIONS request

  // Always gives the engine an answer of ours: the response, or a bare failure when it cannot
  // be made; only when neither can be is the request cancelled, never let through.
  void answer(const SchemeResponse& response);
  // The page's fetch fails, as it would on a broken connection: the answer carries none of
  // the access-control headers, so the engine keeps it from the page.
  void fail();

 private:
  [[nodiscard]] SchemeResponse with_preflight(const SchemeResponse& response) const;
};

// The requests of one view that nobody answers. They wait, so that the page sees no answer while
// its document lives, and fail when it is replaced or the view goes. At most
// `max_held_requests` wait, whose bodies (which the engine keeps with them) add up to at most
// `max_held_body_bytes`; beyond either the oldest fail, and one whose body alone is larger fails
// at once. The same bounds as on the other engine.
class HeldRequests {
 public:
  static constexpr std::size_t max_held_requests = 256;
  static constexpr std::size_t max_held_body_bytes = std::size_t{16} << 20;

  HeldRequests() = default;
  HeldRequests(const HeldRequests&) = delete;
  HeldRequests& operator=(const HeldRequests&) = delete;
  ~HeldRequests() { fail_all(); }

  void hold(PendingRequest request);
  void fail_all();
  std::size_t size() const { return requests_.size(); }

 private:
  std::deque<PendingRequest> requests_;
  std::size_t body_bytes_ = 0;
};

// The responder for `request`. The first call answers, on the main thread (`post` takes it there
// from any other); when every copy is dropped unanswered the request joins `held`.
[[nodiscard]] SchemeResponder make_web_resource_responder(
    PendingRequest request, std::weak_ptr<HeldRequests> held,
    std::function<void(std::move_only_function<void()>)> post);

}  // namespace zentik::shell::win32
