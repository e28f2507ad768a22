#include "shell/win32/webview2_scheme.hpp"

#include <shlwapi.h>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/http.hpp"
#include "base/utf16_win32.hpp"
#include "shell/win32/webview2_support.hpp"

namespace zentik::shell::win32 {

namespace {

// Tells whether a header's name or value is free of CR, LF and NUL. The headers go to the engine
// as one string joined by CRLF, so a line break inside a value would begin another header, and a
// NUL would end the string early. The explicit length 3 keeps the NUL in the search set.
bool safe_header_text(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // Without this check the loop would read past the end of a shorter text.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

std::wstring scheme_request_filter(std::string_view scheme) {
  return utf16::from_utf8("http://" + std::string(scheme) + ".localhost/*");
}

std::size_t scheme_of_request(std::string_view uri, const std::vector<std::string>& schemes) {
  for (std::size_t i = 0; i < schemes.size(); ++i) {
    // The slash after ".localhost" is part of the comparison, so a host that merely begins with
    // the same text does not match. The index returned also picks the handler in the view.
    if (starts_with_ignoring_case(uri, "http://" + schemes[i] + ".localhost/")) return i;
  }
  return std::string::npos;
}

Result<SchemeRequest> read_web_resource_request(ICoreWebView2WebResourceRequest* request) {
  SchemeRequest read;
  LPWSTR text = nullptr;
  if (HRESULT hr = request->get_Method(&text); FAILED(hr)) {
    return std::unexpected(hresult_error("cannot read the request's method", hr));
  }
  read.method = take_sdk_string(text);
  if (HRESULT hr = request->get_Uri(&text); FAILED(hr)) {
    return std::unexpected(hresult_error("cannot read the request's address", hr));
  }
  read.uri = take_sdk_string(text);

  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
    if (SUCCEEDED(headers->GetIterator(iterator.put())) && iterator) {
      BOOL has = FALSE;
      while (SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has) {
        LPWSTR name = nullptr;
        LPWSTR value = nullptr;
        if (FAILED(iterator->GetCurrentHeader(&name, &value))) break;
        read.headers.push_back(Header{take_sdk_string(name), take_sdk_string(value)});
        BOOL more = FALSE;
        if (FAILED(iterator->MoveNext(&more)) || !more) break;
      }
    }
  }

  ComPtr<IStream> body;
  const HRESULT got_body = request->get_Content(body.put());
  // The engine has been seen to hand a cross-origin POST without its body. Read as empty, the
  // call would run without its arguments; refused, the page sends it by message instead.
  if (read.method == "POST" && (FAILED(got_body) || !body)) {
    return std::unexpected(
        hresult_error("the request's body is missing", FAILED(got_body) ? got_body : E_POINTER));
  }
  if (body) {
    std::uint8_t chunk[16384];
    for (;;) {
      ULONG got = 0;
      const HRESULT hr = body->Read(chunk, sizeof chunk, &got);
      if (FAILED(hr)) return std::unexpected(hresult_error("cannot read the request's body", hr));
      read.body.insert(read.body.end(), chunk, chunk + got);
      if (hr == S_FALSE || got == 0) break;
    }
  }
  return read;
}

Result<ComPtr<ICoreWebView2WebResourceResponse>> make_web_resource_response(
    ICoreWebView2Environment* environment, const SchemeResponse& response) {
  std::string headers;
  for (const auto& header : response.headers) {
    // An unusable header is left out on its own; the rest of the answer still goes to the page.
    if (header.name.empty() || !safe_header_text(header.name) || !safe_header_text(header.value)) {
      continue;
    }
    // The separator stands between headers only, with none after the last.
    if (!headers.empty()) headers += "\r\n";
    headers += header.name + ": " + header.value;
  }
  // The stream copies the bytes and comes with a reference already counted, so it is adopted and
  // not shared.
  ComPtr<IStream> content = ComPtr<IStream>::adopt(
      ::SHCreateMemStream(response.body.empty() ? nullptr : response.body.data(),
                          static_cast<UINT>(response.body.size())));
  if (!content) return fail("cannot hold the answer's body");
  const std::wstring reason = utf16::from_utf8(http::reason_phrase(response.status));
  ComPtr<ICoreWebView2WebResourceResponse> made;
  const HRESULT hr =
      environment->CreateWebResourceResponse(content.get(), response.status, reason.c_str(),
                                             utf16::from_utf8(headers).c_str(), made.put());
  if (FAILED(hr)) return std::unexpected(hresult_error("cannot make the answer", hr));
  return made;
}

namespace {

// An answer without a stream or headers, for when the full one cannot be made: the page's fetch
// fails on it, as on a broken connection.
ComPtr<ICoreWebView2WebResourceResponse> bare_failure(ICoreWebView2Environment* environment) {
  ComPtr<ICoreWebView2WebResourceResponse> made;
  if (FAILED(environment->CreateWebResourceResponse(nullptr, 503, L"Service Unavailable", L"",
                                                    made.put()))) {
    made.reset();
  }
  return made;
}

// Nothing of the request may go on: with no response the engine sends it to the network, and
// "<name>.localhost" is this machine. Without its headers (the invoke key) and body, it goes to
// a port the engine refuses to connect to.
void strip(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
    std::vector<std::wstring> names;
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
    if (SUCCEEDED(headers->GetIterator(iterator.put())) && iterator) {
      BOOL has = FALSE;
      while (SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has) {
        LPWSTR name = nullptr;
        LPWSTR value = nullptr;
        if (FAILED(iterator->GetCurrentHeader(&name, &value))) break;
        names.push_back(utf16::from_utf8(take_sdk_string(name)));
        (void)take_sdk_string(value);
        BOOL more = FALSE;
        if (FAILED(iterator->MoveNext(&more)) || !more) break;
      }
    }
    for (const auto& name : names) headers->RemoveHeader(name.c_str());
  }
  request->put_Content(nullptr);
  request->put_Uri(L"http://127.0.0.1:1/");
}

}  // namespace

void PendingRequest::answer(const SchemeResponse& response) {
  if (!args) return;
  ComPtr<ICoreWebView2WebResourceResponse> made;
  if (environment) {
    if (auto full = make_web_resource_response(environment.get(), with_preflight(response))) {
      made = *std::move(full);
    } else {
      made = bare_failure(environment.get());
    }
  }
  if (!made || FAILED(args->put_Response(made.get()))) strip(args.get());
  if (deferral) deferral->Complete();
  deferral.reset();
  args.reset();
}

SchemeResponse PendingRequest::with_preflight(const SchemeResponse& response) const {
  if (!preflight) return response;
  // A public page reaching "<name>.localhost" reaches a private network: the engine's
  // preflight asks whether that is allowed, and without this yes the call never goes.
  SchemeResponse allowed = response;
  allowed.headers.push_back(Header{"Access-Control-Allow-Private-Network", "true"});
  return allowed;
}

void PendingRequest::fail() {
  SchemeResponse refusal;
  refusal.status = 503;
  refusal.headers.push_back(Header{"Content-Type", "text/plain"});
  answer(refusal);
}

void HeldRequests::hold(PendingRequest request) {
  // Refused before it is counted; otherwise it would push out every other request and still not
  // fit.
  if (request.body_bytes > max_held_body_bytes) {
    request.fail();
    return;
  }
  body_bytes_ += request.body_bytes;
  requests_.push_back(std::move(request));
  // The newcomer is added first, then the oldest leave until both bounds hold: bodies of 10 and 8
  // MiB make 18, so the first goes. The newcomer fits alone, so the loop ends before the list is
  // empty.
  while (requests_.size() > max_held_requests || body_bytes_ > max_held_body_bytes) {
    PendingRequest oldest = std::move(requests_.front());
    requests_.pop_front();
    body_bytes_ -= oldest.body_bytes;
    oldest.fail();
  }
}

void HeldRequests::fail_all() {
  // The list is emptied and its count reset before the first request fails, so both already agree
  // while the answers go out.
  auto waiting = std::exchange(requests_, {});
  body_bytes_ = 0;
  for (auto& request : waiting) request.fail();
}

namespace {

// Shared by every copy of one responder.
class Exchange {
 public:
  // Has to run on the main thread, since the thread noted here is the one that answers are later
  // brought to.
  Exchange(PendingRequest request, std::weak_ptr<HeldRequests> held,
           std::function<void(std::move_only_function<void()>)> post)
      : request_(std::move(request)),
        held_(std::move(held)),
        post_(std::move(post)),
        main_thread_(::GetCurrentThreadId()) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  ~Exchange() {
    if (!request_) return;  // answered
    // The last responder copy may be dropped on any thread, while the list belongs to the main
    // one.
    run_on_main([request = std::move(*request_), held = held_]() mutable {
      if (auto list = held.lock()) {
        list->hold(std::move(request));
      } else {
        request.fail();  // the view is gone
      }
    });
  }

  void respond(SchemeResponse response) {
    std::optional<PendingRequest> request;
    {
      // The lock covers only taking the request out. Of two simultaneous calls one gets it, and
      // the other finds nothing and returns.
      std::lock_guard lock(mutex_);
      request = std::exchange(request_, std::nullopt);
    }
    if (!request) return;
    run_on_main([request = std::move(*request), response = std::move(response)]() mutable {
      request.answer(response);
    });
  }

 private:
  // The engine's objects belong to the thread that runs the window's loop.
  template <class F>
  void run_on_main(F&& task) {
    if (::GetCurrentThreadId() == main_thread_ || !post_) {
      task();
      return;
    }
    post_(std::move_only_function<void()>(std::forward<F>(task)));
  }

  std::mutex mutex_;
  std::optional<PendingRequest> request_;
  std::weak_ptr<HeldRequests> held_;
  std::function<void(std::move_only_function<void()>)> post_;
  DWORD main_thread_;
};

}  // namespace

SchemeResponder make_web_resource_responder(
    PendingRequest request, std::weak_ptr<HeldRequests> held,
    std::function<void(std::move_only_function<void()>)> post) {
  // One shared Exchange stands behind all copies of the responder, so its destructor runs only
  // when the last copy is gone.
  auto exchange = std::make_shared<Exchange>(std::move(request), std::move(held), std::move(post));
  return [exchange](SchemeResponse response) { exchange->respond(std::move(response)); };
}

}  // namespace zentik::shell::win32
