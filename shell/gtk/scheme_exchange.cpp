/*
 * Turns WebKit's custom-scheme requests into plain request values and carries the answers back
 * from whichever thread produces them. A responder shares one exchange among its copies; the first
 * answer takes the request out of it, so later ones do nothing. If the last copy goes without
 * answering, the request is parked on its web view, within limits on count and body bytes, until a
 * new document commits or the view goes. Work on the engine's objects is handed to the default
 * main context.
 */
#include "shell/gtk/scheme_exchange.hpp"

#include <libsoup/soup.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "shell/gtk/gobject_ptr.hpp"

namespace zentik::shell::gtk {

namespace {

constexpr const char* parked_key = "zentik-parked-scheme-requests";
// The size of a request's body, noted when it is read: the engine keeps the body for as long as
// the request lives, so a parked request holds it too.
constexpr const char* body_size_key = "zentik-scheme-request-body-bytes";

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

struct ParkedRequest {
  GObjectPtr<WebKitURISchemeRequest> request;
  std::size_t body_bytes = 0;
};

// Requests of one view that nobody will answer; they end with the document that made them.
struct Parked {
  std::deque<ParkedRequest> requests;
  // Always the sum of body_bytes over requests; each push, eviction and clear must update both.
  std::size_t body_bytes = 0;

  void fail_all() {
    // The list is emptied before any request is failed, so whatever that sets off sees a
    // consistent, empty state.
    auto waiting = std::exchange(requests, {});
    body_bytes = 0;
    for (auto& parked : waiting) finish_with_error(parked.request.get(), "the page went away");
  }
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Earlier load events do not end the old document: a navigation may still fail and leave it in
  // place with its requests pending.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Parked*>(data)->fail_all();
}

void delete_parked(gpointer data) {
  auto* parked = static_cast<Parked*>(data);
  parked->fail_all();
  delete parked;
}

void park(GObjectPtr<WebKitURISchemeRequest> request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request.get());
  if (view == nullptr) {
    finish_with_error(request.get(), "the request has no web view");
    return;
  }
  auto* parked = static_cast<Parked*>(g_object_get_data(G_OBJECT(view), parked_key));
  if (parked == nullptr) {
    parked = new Parked;
    // The view owns the Parked from here on, and delete_parked runs when the view's data is
    // cleared. The signal is connected only in this branch, so once per view.
    g_object_set_data_full(G_OBJECT(view), parked_key, parked, delete_parked);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), parked);
  }
  // Reads the note left by read_scheme_request; a request that was never read counts as 0 bytes.
  const std::size_t body_bytes =
      GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(request.get()), body_size_key));
  // Without this check an oversized request would push out all the older ones in the loop below
  // and then itself.
  if (body_bytes > max_parked_body_bytes) {
    finish_with_error(request.get(), "an unanswered request too large to keep");
    return;
  }
  parked->requests.push_back({std::move(request), body_bytes});
  parked->body_bytes += body_bytes;
  // Evicts from the front until both limits hold. Were the byte limit 10, with bodies of 4 and 5
  // waiting, a new one of 3 would make 12; dropping the 4 leaves 8.
  while (parked->requests.size() > max_parked_requests ||
         parked->body_bytes > max_parked_body_bytes) {
    auto oldest = std::move(parked->requests.front());
    parked->requests.pop_front();
    parked->body_bytes -= oldest.body_bytes;
    finish_with_error(oldest.request.get(), "too many unanswered requests");
  }
}

bool safe_header_text(std::string_view text) {
  // The explicit length of 3 keeps the NUL in the search set; a plain literal would end before it.
  // A line break in a value could start another header, and a NUL would cut the text short at
  // c_str().
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because views need not end in NUL, and so that a mere prefix does
  // not match.
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void answer(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  // Copies the body, since WebKit may read the stream after the response value is gone. The stream
  // keeps its own reference to the bytes.
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto reply = adopt(webkit_uri_scheme_response_new(stream.get(), response.body.size()));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& header : response.headers) {
    if (header.name.empty() || !safe_header_text(header.name) || !safe_header_text(header.value)) {
      continue;
    }
    if (equals_ignoring_case(header.name, "Content-Type")) {
      webkit_uri_scheme_response_set_content_type(reply.get(), header.value.c_str());
    }
    // Appending rather than replacing keeps repeated names, such as two Set-Cookie headers.
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// Shared by every copy of one responder.
class Exchange {
 public:
  explicit Exchange(WebKitURISchemeRequest* request)
      : request_(static_cast<WebKitURISchemeRequest*>(g_object_ref(request))) {}

  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  ~Exchange() {
    if (!request_) return;  // answered
    // No lock is needed, as the last owner is going. The request moves into the task, which may
    // run after this object is destroyed.
    run_on_main([request = std::move(request_)]() mutable { park(std::move(request)); });
  }

  void respond(SchemeResponse response) {
    std::lock_guard lock(mutex_);
    // Empty once an earlier call has moved the request out; the mutex lets only one of two racing
    // threads get past this.
    if (!request_) return;
    run_on_main([request = std::move(request_), response = std::move(response)] {
      answer(request.get(), response);
    });
  }

 private:
  template <class F>
  static void run_on_main(F&& f) {
    // The engine's objects live on the thread of the default main context.
    if (g_main_context_is_owner(g_main_context_default())) {
      f();
      return;
    }
    // The task lives on the heap because it may run after this call returns; the destroy callback
    // frees it, whether or not it ran.
    auto* task = new std::decay_t<F>(std::forward<F>(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::decay_t<F>*>(data))();
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::decay_t<F>*>(data); });
  }

  std::mutex mutex_;
  GObjectPtr<WebKitURISchemeRequest> request_;
};

}  // namespace

SchemeRequest read_scheme_request(WebKitURISchemeRequest* request) {
  SchemeRequest read;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  read.method = method != nullptr ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  read.uri = uri != nullptr ? uri : "";

  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      read.headers.push_back(Header{name, value});
    }
  }

  if (GInputStream* raw = webkit_uri_scheme_request_get_http_body(request)) {
    auto body = adopt(raw);
    std::uint8_t chunk[16384];
    for (;;) {
      gsize got = 0;
      // A full chunk means there may be more. A body of 40000 bytes arrives as 16384, 16384 and
      // 7232, and the short one ends the loop; one of exactly 32768 takes a third read of 0.
      if (!g_input_stream_read_all(body.get(), chunk, sizeof chunk, &got, nullptr, nullptr)) break;
      read.body.insert(read.body.end(), chunk, chunk + got);
      if (got < sizeof chunk) break;
    }
  }
  // The size itself is stored in the pointer, so there is nothing to free.
  g_object_set_data(G_OBJECT(request), body_size_key, GSIZE_TO_POINTER(read.body.size()));
  return read;
}

SchemeResponder make_scheme_responder(WebKitURISchemeRequest* request) {
  auto exchange = std::make_shared<Exchange>(request);
  return [exchange](SchemeResponse response) { exchange->respond(std::move(response)); };
}

// Only looks: a view that has never had a request parked gives 0 and gets no Parked.
std::size_t parked_request_count(WebKitWebView* view) {
  auto* parked = static_cast<Parked*>(g_object_get_data(G_OBJECT(view), parked_key));
  return parked == nullptr ? 0 : parked->requests.size();
}

}  // namespace zentik::shell::gtk
