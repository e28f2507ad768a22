/*
 * Holds the part of the HTTP client that does not depend on the platform: header lookup, status
 * wording, the check on outgoing headers and the error texts. Both `Client::get` implementations
 * run `check_request_headers` before they connect, and later wrap a stall, a cancellation or the
 * transport's own description with `send_error` or `body_error`. Nothing here changes shared
 * state; the one table is constant, so concurrent calls do not affect each other.
 */
#include "base/http.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zentik::http {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // Only ASCII A to Z is folded ('A' is 65, plus 32 gives 97, 'a'), so the locale plays no part
  // and other bytes compare as they are.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// RFC 9110 token characters.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The view stops before the literal's terminating NUL, so a NUL byte is not accepted as a token
  // character.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

struct Phrase {
  int status;
  std::string_view text;
};

// The IANA HTTP status code registry, with the long-established wording where RFC 9110 renamed a
// phrase (413, 422) because that is what servers and tools still print.
constexpr std::array kPhrases = std::to_array<Phrase>({
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
});

// `reason_phrase` searches by bisection, so an entry added out of order must fail the build rather
// than make lookups miss.
static_assert(std::ranges::is_sorted(kPhrases, {}, &Phrase::status));

}  // namespace

// The returned view points into `headers` and dangles once that vector or the matching value is
// changed or destroyed.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  const auto it = std::ranges::find_if(
      headers, [&](const Header& header) { return equal_ignoring_case(header.name, name); });
  if (it == headers.end()) return std::nullopt;
  return it->value;
}

std::string_view reason_phrase(int status) {
  const auto it = std::ranges::lower_bound(kPhrases, status, {}, &Phrase::status);
  // `lower_bound` gives the first entry not below `status`: 306 lands on 307, hence the equality
  // test, and 600 lands on `end()`, which must be ruled out before dereferencing.
  return it != kPhrases.end() && it->status == status ? it->text : std::string_view{};
}

std::string status_text(int status) {
  std::string text = std::to_string(status);
  // An unknown code such as 299 yields "299" with no trailing space.
  if (const auto phrase = reason_phrase(status); !phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text;
}

namespace detail {

Result<void> check_request_headers(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    // `all_of` is true for an empty range, so an empty name needs its own test.
    if (name.empty() || !std::ranges::all_of(name, is_token_char)) {
      return fail("invalid request header name `" + name + "`");
    }
    // The explicit length 3 keeps the NUL in the search set; without it the view would end after
    // "\r\n".
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail("invalid value for request header `" + name + "`");
    }
  }
  return {};
}

// In a redirected transfer, `url` is the address of the current hop, not necessarily the one first
// requested.
Error send_error(std::string_view url, std::string_view description) {
  return Error{"error sending request for url (" + std::string(url) +
               "): " + std::string(description)};
}

Error body_error(std::string_view url, std::string_view description) {
  return Error{"error reading response body for url (" + std::string(url) +
               "): " + std::string(description)};
}

std::string stall_description(std::chrono::seconds stall_timeout) {
  return "the transfer stalled: nothing was received for " + std::to_string(stall_timeout.count()) +
         " seconds";
}

std::string cancelled_description() {
  return "the transfer was cancelled";
}

}  // namespace detail
}  // namespace zentik::http
