// The HTTPS client on WinHTTP, with the system's certificate store. Redirects are followed here
// rather than by WinHTTP, so that only https targets are followed and the caller's `on_head`
// sees exactly one head (the final one); a redirect's own body is never read.
#include <windows.h>
// after windows.h
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "base/http.hpp"
#include "base/url/url.hpp"
#include "base/utf16_win32.hpp"

namespace zentik::http {
namespace {

constexpr int kMaxRedirects = 10;
constexpr DWORD kReadSize = 64 * 1024;

struct InternetDeleter {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

// WinHTTP's own time-out code, or the socket's (WSAETIMEDOUT), which Wine's WinHTTP passes on.
bool is_timeout(DWORD code) {
  constexpr DWORD kSocketTimedOut = 10060;
  return code == ERROR_WINHTTP_TIMEOUT || code == ERROR_TIMEOUT || code == kSocketTimedOut;
}

bool is_redirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The system's description of a WinHTTP or Win32 error code.
std::string describe(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE;
  const DWORD length = ::FormatMessageW(flags, ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string description;
  if (length > 0 && text != nullptr) {
    description = std::string(trim(utf16::to_utf8({text, length})));
    while (!description.empty() && (description.back() == '\n' || description.back() == '\r')) {
      description.pop_back();
    }
  }
  if (text != nullptr) ::LocalFree(text);
  if (description.empty()) description = "WinHTTP error";
  return description + " (" + std::to_string(code) + ")";
}

struct Redirect {
  std::string location;
};

// Closing a request handle is WinHTTP's way to end a synchronous call on it from another thread:
// the call returns at once with an error. When a stop is requested the handle is closed here,
// and afterwards the owner must not close it again.
class CloseOnStop {
 public:
  CloseOnStop(const std::stop_token& stop, Internet& request) : request_(request) {
    callback_.emplace(stop, Close{this});
  }
  CloseOnStop(const CloseOnStop&) = delete;
  CloseOnStop& operator=(const CloseOnStop&) = delete;
  ~CloseOnStop() {
    // Waits for a close under way on another thread.
    callback_.reset();
    if (closed_) (void)request_.release();
  }

  [[nodiscard]] bool closed() const { return closed_; }

 private:
  struct Close {
    CloseOnStop* self;
    void operator()() const {
      self->closed_ = true;
      ::WinHttpCloseHandle(self->request_.get());
    }
  };

  Internet& request_;
  std::atomic<bool> closed_{false};
  std::optional<std::stop_callback<Close>> callback_;
};

// The parts of an absolute http(s) address that WinHTTP takes separately.
struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path_and_query;
  bool secure = false;
};

Result<Target> crack(const std::string& url) {
  const std::wstring wide = utf16::from_utf8(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return std::unexpected(detail::send_error(url, describe(::GetLastError())));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return std::unexpected(detail::send_error(url, "only http and https addresses are supported"));
  }
  Target target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.path_and_query.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.path_and_query.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path_and_query.empty() || target.path_and_query.front() == L'#') {
    target.path_and_query.insert(0, L"/");
  }
  // The fragment is the client's own; it is never sent.
  if (const auto hash = target.path_and_query.find(L'#'); hash != std::wstring::npos) {
    target.path_and_query.resize(hash);
  }
  return target;
}

// Resolves a Location value against the address that sent it; only https is followed, so a
// redirect can never downgrade the transfer to plain text.
Result<std::string> redirect_target(const std::string& from, const std::string& location) {
  auto target = url::Url::parse(location, from);
  if (!target) {
    return std::unexpected(
        detail::send_error(from, "invalid redirect location `" + location + "`"));
  }
  if (target->scheme() != "https") {
    return std::unexpected(detail::send_error(
        from, "refusing to follow a redirect to a non-https url (" + target->href() + ")"));
  }
  return target->href();
}

Headers parse_head(std::string_view head) {
  Headers headers;
  std::size_t start = 0;
  bool status_line = true;
  while (start < head.size()) {
    auto end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
    if (status_line) {
      status_line = false;
      continue;
    }
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') {
      // An obsolete folded continuation of the previous header's value.
      if (!headers.empty()) {
        headers.back().value += ' ';
        headers.back().value += trim(line);
      }
      continue;
    }
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      headers.push_back(
          {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
  }
  return headers;
}

// One request to one address: the final response, a redirect to follow, or an error.
class Transfer {
 public:
  Transfer(HINTERNET session, const ClientSettings& settings, const Request& request,
           const ResponseHandler& handler)
      : session_(session), settings_(settings), request_(request), handler_(handler) {}

  std::variant<Response, Redirect, Error> run(const std::string& url) {
    auto target = crack(url);
    if (!target) return std::move(target.error());

    Internet connection(::WinHttpConnect(session_, target->host.c_str(), target->port, 0));
    if (!connection) return send_failure(url);
    const DWORD flags = target->secure ? WINHTTP_FLAG_SECURE : 0;
    Internet handle(::WinHttpOpenRequest(connection.get(), L"GET", target->path_and_query.c_str(),
                                         nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         flags));
    if (!handle) return send_failure(url);
    HINTERNET h = handle.get();
    const CloseOnStop close_on_stop(request_.stop, handle);
    cancelled_ = &close_on_stop;

    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    if (!::WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects,
                            sizeof no_redirects)) {
      return send_failure(url);
    }
    // Each phase (connect, send, every read) may stay silent for at most the stall time.
    const auto stall = settings_.stall_timeout.count();
    const int stall_ms = stall <= 0                ? 0
                         : stall >= INT_MAX / 1000 ? INT_MAX
                                                   : static_cast<int>(stall * 1000);
    if (!::WinHttpSetTimeouts(h, stall_ms, stall_ms, stall_ms, stall_ms)) return send_failure(url);

    std::wstring header_block;
    for (const auto& [name, value] : request_.headers) {
      header_block += utf16::from_utf8(name + ": " + value + "\r\n");
    }
    const BOOL sent = ::WinHttpSendRequest(
        h, header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
        header_block.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
    if (!sent || !::WinHttpReceiveResponse(h, nullptr)) return send_failure(url);

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
      return send_failure(url);
    }
    Response response;
    response.url = url;
    response.status = static_cast<int>(status);
    response.headers = parse_head(raw_head(h));

    if (is_redirect(status)) {
      if (const auto location = response.header("Location")) {
        return Redirect{std::string(*location)};
      }
    }
    if (handler_.on_head && handler_.on_head(response) == Body::skip) return response;
    if (auto body = read_body(h, url, response); !body) return std::move(body.error());
    return response;
  }

 private:
  Error send_failure(const std::string& url) const {
    return detail::send_error(url, failure_description(::GetLastError()));
  }

  std::string failure_description(DWORD code) const {
    if (cancelled_ != nullptr && cancelled_->closed()) return detail::cancelled_description();
    return is_timeout(code) ? detail::stall_description(settings_.stall_timeout) : describe(code);
  }

  static std::string raw_head(HINTERNET h) {
    DWORD bytes = 0;
    ::WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                               text.data(), &bytes, WINHTTP_NO_HEADER_INDEX)) {
      return {};
    }
    text.resize(bytes / sizeof(wchar_t));
    return utf16::to_utf8(text);
  }

  Result<void> read_body(HINTERNET h, const std::string& url, const Response& response) {
    // WinHTTP reports a connection closed before the announced length as a clean end, so the
    // length is checked here: a body cut short must never pass as complete.
    std::optional<unsigned long long> expected;
    if (const auto length = response.header("Content-Length")) {
      try {
        expected = std::stoull(std::string(*length));
      } catch (...) {
        return std::unexpected(detail::body_error(url, "invalid Content-Length"));
      }
    }
    std::vector<std::uint8_t> buffer(kReadSize);
    unsigned long long received = 0;
    for (;;) {
      // Asking what is available first makes each read return what has arrived rather than
      // wait for a full buffer, so a stall never holds back data already received.
      DWORD available = 0;
      DWORD got = 0;
      if (!::WinHttpQueryDataAvailable(h, &available) ||
          (available > 0 &&
           !::WinHttpReadData(h, buffer.data(), std::min(available, kReadSize), &got))) {
        return std::unexpected(detail::body_error(url, failure_description(::GetLastError())));
      }
      if (got == 0) break;
      received += got;
      if (handler_.on_chunk) {
        if (auto accepted = handler_.on_chunk({buffer.data(), got}); !accepted) return accepted;
      }
    }
    if (expected && received < *expected) {
      return std::unexpected(detail::body_error(url, "the connection closed after " +
                                                         std::to_string(received) + " of " +
                                                         std::to_string(*expected) + " bytes"));
    }
    return {};
  }

  HINTERNET session_;
  const ClientSettings& settings_;
  const Request& request_;
  const ResponseHandler& handler_;
  const CloseOnStop* cancelled_ = nullptr;
};

}  // namespace

Result<Response> Client::get(const Request& request, const ResponseHandler& handler) const {
  if (auto valid = detail::check_request_headers(request.headers); !valid) {
    return std::unexpected(valid.error());
  }
  if (!settings_.extra_ca_file.empty()) {
    // Trusting one more CA for one client is not offered by WinHTTP; refusing keeps a test
    // from silently running against the system store instead.
    return std::unexpected(
        detail::send_error(request.url, "extra_ca_file is not supported by the WinHTTP client"));
  }

  const bool has_agent = find_header(request.headers, "User-Agent").has_value();
  const std::wstring agent = utf16::from_utf8(has_agent ? "" : settings_.user_agent);
  // One session per call: calls on several threads share nothing.
  Internet session(::WinHttpOpen(agent.empty() ? nullptr : agent.c_str(),
                                 WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    // Before Windows 8.1 the automatic proxy type does not exist.
    session.reset(::WinHttpOpen(agent.empty() ? nullptr : agent.c_str(),
                                WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session) return std::unexpected(detail::send_error(request.url, describe(::GetLastError())));

  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    Transfer transfer(session.get(), settings_, request, handler);
    auto outcome = transfer.run(url);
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
