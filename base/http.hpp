// An HTTPS GET client for the updater: request headers, the final status and headers, and the
// body streamed to the caller chunk by chunk. Certificates and host names are always validated.
// One implementation per platform (libcurl on Linux, WinHTTP on Windows) behind this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace zentik::http {

struct Header {
  std::string name;
  std::string value;

  friend bool operator==(const Header&, const Header&) = default;
};

using Headers = std::vector<Header>;

// The value of the first header called `name` (compared without regard to case).
[[nodiscard]] std::optional<std::string_view> find_header(const Headers& headers,
                                                          std::string_view name);

// The standard reason phrase of a status code ("Not Found" for 404); empty for unknown codes.
[[nodiscard]] std::string_view reason_phrase(int status);

// "404 Not Found", or only the number when the code has no standard phrase.
[[nodiscard]] std::string status_text(int status);

struct ClientSettings {
  // One product token, e.g. "zentik-updater/0.1.1".
  std::string user_agent{};
  // A transfer that receives nothing for this long is abandoned with an error; zero turns the
  // guard off. There is deliberately no limit on the whole transfer: a large package on a slow
  // line may take as long as it takes, as long as it keeps moving.
  std::chrono::seconds stall_timeout{120};
  // Tests only: a PEM file of CA certificates trusted for this client's requests, so a loopback
  // server with a throw-away CA can be reached. The program never sets it.
  std::filesystem::path extra_ca_file{};
};

struct Request {
  std::string url{};  // http or https; redirects are followed to https addresses only
  Headers headers{};  // sent as given; a User-Agent here replaces the client's token
  // Once stop is requested, the transfer ends at once, in whatever phase it is, with an error:
  // a program that is ending does not wait for a server.
  std::stop_token stop{};
};

// The final response, after redirects.
struct Response {
  int status = 0;
  Headers headers{};
  std::string url{};  // the address that answered

  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

enum class Body { read, skip };

struct ResponseHandler {
  // Called once, before any byte of the body, with the final status and headers. `skip` ends the
  // transfer there: the body is never read (a 204 or an error page stays unread).
  std::function<Body(const Response&)> on_head{};
  // Called with each piece of the body in order. An error ends the transfer and is returned by
  // `get` as it stands.
  std::function<Result<void>(std::span<const std::uint8_t>)> on_chunk{};
};

class Client {
 public:
  explicit Client(ClientSettings settings) : settings_(std::move(settings)) {}

  // Sends one GET and streams the answer to `handler`. Safe to call from several threads at once;
  // every call uses its own connection. A transport failure, a stall or a body cut short is an
  // error whose message names the URL and the transport's own description.
  [[nodiscard]] Result<Response> get(const Request& request, const ResponseHandler& handler) const;

  [[nodiscard]] const ClientSettings& settings() const { return settings_; }

 private:
  ClientSettings settings_;
};

// Shared by the platform implementations so both report the same way.
namespace detail {

// Refuses header names that are not HTTP tokens and values with CR, LF or NUL, which would let
// a value smuggle in extra header lines.
[[nodiscard]] Result<void> check_request_headers(const Headers& headers);

// "error sending request for url (<url>): <description>": nothing of the answer was read yet.
[[nodiscard]] Error send_error(std::string_view url, std::string_view description);
// "error reading response body for url (<url>): <description>": the head had arrived.
[[nodiscard]] Error body_error(std::string_view url, std::string_view description);
[[nodiscard]] std::string stall_description(std::chrono::seconds stall_timeout);
[[nodiscard]] std::string cancelled_description();

}  // namespace detail

}  // namespace zentik::http
