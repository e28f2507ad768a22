// The HTTPS client on libcurl. Redirects are followed here rather than by libcurl, so that the
// caller's `on_head` sees exactly one head (the final one) and a redirect's own body is never read.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "base/http.hpp"

namespace zentik::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlFree>;

Result<void> init_once() {
  // A function-local static is initialised exactly once even when threads race to it, which is
  // what curl_global_init needs.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return fail(std::string("could not initialise libcurl: ") + curl_easy_strerror(code));
  }
  return {};
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

struct Redirect {
  std::string location;
};

// The state of one request to one address, shared with libcurl's callbacks.
class Transfer {
 public:
  Transfer(CURL* curl, const ResponseHandler& handler, std::chrono::seconds stall_timeout)
      : curl_(curl), handler_(handler), stall_timeout_(stall_timeout) {}

  // Runs the transfer; the result is the final response, a redirect to follow, or an error.
  std::variant<Response, Redirect, Error> run(const std::string& url, const std::stop_token& stop) {
    response_.url = url;
    last_activity_ = Clock::now();
    const CURLcode code = stop.stop_possible() ? perform_until(stop) : curl_easy_perform(curl_);
    // Exceptions from the handler were held back at the C boundary; they belong to our caller.
    if (exception_) std::rethrow_exception(exception_);

    if (stage_ == Stage::redirect) return Redirect{std::move(redirect_)};
    if (stage_ == Stage::skipped) return std::move(response_);
    if (consumer_error_) return std::move(*consumer_error_);
    if (code == CURLE_OK && stage_ == Stage::body) return std::move(response_);

    std::string description;
    if (cancelled_) {
      description = detail::cancelled_description();
    } else if (code == CURLE_OK) {
      description = "the server closed the connection without an answer";
    } else if (stalled_ || (code == CURLE_OPERATION_TIMEDOUT && stall_timeout_.count() > 0)) {
      description = detail::stall_description(stall_timeout_);
    } else {
      description = curl_easy_strerror(code);
      if (error_buffer_[0] != '\0' && description != error_buffer_.data()) {
        description += " (";
        description += error_buffer_.data();
        description += ')';
      }
    }
    return stage_ == Stage::body ? detail::body_error(url, description)
                                 : detail::send_error(url, description);
  }

  char* error_buffer() { return error_buffer_.data(); }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->guard(size * count, [&] {
      return static_cast<Transfer*>(self)->header_line({data, size * count});
    });
  }

  static size_t on_write(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->guard(size * count, [&] {
      return static_cast<Transfer*>(self)->body_chunk(
          {reinterpret_cast<const std::uint8_t*>(data), size * count});
    });
  }

  static int on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    return static_cast<Transfer*>(self)->progress(received, sent) ? 0 : 1;
  }

 private:
  enum class Stage { head, redirect, skipped, body };

  // The transfer through a multi handle, whose wait a stop request breaks at once from any
  // thread; a blocking easy transfer would only look up between two progress calls, and those
  // come as seldom as once a second while nothing arrives.
  CURLcode perform_until(const std::stop_token& stop) {
    MultiHandle multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), curl_) != CURLM_OK) {
      return CURLE_OUT_OF_MEMORY;
    }
    CURLcode result = CURLE_OK;
    {
      // Its destructor waits for a wake-up under way on another thread, so the multi handle
      // outlives every use of it.
      const std::stop_callback wake(stop, [handle = multi.get()] { curl_multi_wakeup(handle); });
      for (int running = 1; running > 0;) {
        if (stop.stop_requested()) {
          cancelled_ = true;
          result = CURLE_ABORTED_BY_CALLBACK;
          break;
        }
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
          result = CURLE_OUT_OF_MEMORY;
          break;
        }
        if (running == 0) break;
        if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
          result = CURLE_OUT_OF_MEMORY;
          break;
        }
      }
      if (!cancelled_ && result == CURLE_OK) {
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
          if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
      }
    }
    curl_multi_remove_handle(multi.get(), curl_);
    return result;
  }

  // Returns `size` to go on or 0 to make libcurl stop. Nothing may unwind through libcurl.
  template <class F>
  size_t guard(size_t size, F&& step) {
    last_activity_ = Clock::now();
    try {
      return step() ? size : 0;
    } catch (...) {
      exception_ = std::current_exception();
      return 0;
    }
  }

  bool header_line(std::string_view line) {
    // After the final head, header lines can only be trailers, which nobody here needs.
    if (stage_ != Stage::head) return true;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
      response_.headers.clear();
      return true;
    }
    if (line.empty()) return end_of_head();
    if (line.front() == ' ' || line.front() == '\t') {
      // An obsolete folded continuation of the previous header's value.
      if (!response_.headers.empty()) {
        auto& value = response_.headers.back().value;
        value += ' ';
        value += trim(line);
      }
      return true;
    }
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      response_.headers.push_back(
          {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
    return true;
  }

  bool end_of_head() {
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {
      response_.headers.clear();  // an interim answer; the real one follows
      return true;
    }
    response_.status = static_cast<int>(status);
    if (is_redirect(status)) {
      if (const auto location = response_.header("Location")) {
        redirect_ = std::string(*location);
        stage_ = Stage::redirect;
        return false;
      }
    }
    const bool read = !handler_.on_head || handler_.on_head(response_) == Body::read;
    stage_ = read ? Stage::body : Stage::skipped;
    return read;
  }

  bool body_chunk(std::span<const std::uint8_t> chunk) {
    if (stage_ != Stage::body) return false;
    if (!handler_.on_chunk) return true;
    auto accepted = handler_.on_chunk(chunk);
    if (!accepted) consumer_error_ = std::move(accepted.error());
    return accepted.has_value();
  }

  bool progress(curl_off_t received, curl_off_t sent) {
    const auto now = Clock::now();
    if (received != received_ || sent != sent_) {
      received_ = received;
      sent_ = sent;
      last_activity_ = now;
      return true;
    }
    if (stall_timeout_.count() > 0 && now - last_activity_ >= stall_timeout_) {
      stalled_ = true;
      return false;
    }
    return true;
  }

  CURL* curl_;
  const ResponseHandler& handler_;
  std::chrono::seconds stall_timeout_;
  Response response_;
  Stage stage_ = Stage::head;
  std::string redirect_;
  std::optional<Error> consumer_error_;
  std::exception_ptr exception_;
  bool stalled_ = false;
  bool cancelled_ = false;
  Clock::time_point last_activity_;
  curl_off_t received_ = 0;
  curl_off_t sent_ = 0;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
};

Result<HeaderList> header_list(const Headers& headers) {
  HeaderList list;
  for (const auto& [name, value] : headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) return fail("out of memory");
    (void)list.release();
    list.reset(longer);
  }
  return list;
}

// Resolves a Location value against the address that sent it; only https is followed, so a
// redirect can never downgrade the transfer to plain text.
Result<std::string> redirect_target(const std::string& from, const std::string& location) {
  UrlHandle url(curl_url());
  if (!url) return fail("out of memory");
  CurlString target;
  CurlString scheme;
  char* text = nullptr;
  const auto invalid = [&] {
    return std::unexpected(
        detail::send_error(from, "invalid redirect location `" + location + "`"));
  };
  if (curl_url_set(url.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
    return invalid();
  }
  target.reset(text);
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &text, 0) != CURLUE_OK) return invalid();
  scheme.reset(text);
  if (std::string_view(scheme.get()) != "https") {
    return std::unexpected(detail::send_error(
        from,
        std::string("refusing to follow a redirect to a non-https url (") + target.get() + ")"));
  }
  return std::string(target.get());
}

}  // namespace

Result<Response> Client::get(const Request& request, const ResponseHandler& handler) const {
  if (auto ready = init_once(); !ready) return std::unexpected(ready.error());
  if (auto valid = detail::check_request_headers(request.headers); !valid) {
    return std::unexpected(valid.error());
  }
  auto headers = header_list(request.headers);
  if (!headers) return std::unexpected(headers.error());

  const long stall_seconds = static_cast<long>(
      std::min<std::chrono::seconds::rep>(settings_.stall_timeout.count(), LONG_MAX));
  const std::string ca_file = settings_.extra_ca_file.string();

  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    EasyHandle curl(curl_easy_init());
    if (!curl) return std::unexpected(detail::send_error(url, "could not create a libcurl handle"));
    Transfer transfer(curl.get(), handler, settings_.stall_timeout);
    CURL* h = curl.get();

    CURLcode set = CURLE_OK;
    const auto check = [&set](CURLcode code) {
      if (set == CURLE_OK) set = code;
    };
    check(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    check(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    // The update loop runs on a background thread; libcurl must not use signals for time-outs.
    check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    if (!ca_file.empty()) check(curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str()));
    if (!settings_.user_agent.empty()) {
      check(curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str()));
    }
    check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get()));
    // A proxy's CONNECT answer must not be mistaken for the server's head.
    check(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    check(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer.error_buffer()));
    check(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header));
    check(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
    check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_write));
    check(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
    if (stall_seconds > 0) {
      // The progress callback notices silence in every phase; the connect time-out bounds the
      // connection phase (name look-up, TCP and TLS handshakes) the same way as a backstop.
      check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, stall_seconds));
      check(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
      check(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress));
      check(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer));
    }
    if (set != CURLE_OK) return std::unexpected(detail::send_error(url, curl_easy_strerror(set)));

    auto outcome = transfer.run(url, request.stop);
    if (auto* response = std::get_if<Response>(&outcome)) return std::move(*response);
    if (auto* error = std::get_if<Error>(&outcome)) return std::unexpected(std::move(*error));

    if (redirects == kMaxRedirects) {
      return std::unexpected(detail::send_error(url, "too many redirects"));
    }
    auto next = redirect_target(url, std::get<Redirect>(outcome).location);
    if (!next) return std::unexpected(next.error());
    url = std::move(*next);
  }
}

}  // namespace zentik::http
