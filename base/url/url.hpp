// URLs as the WHATWG URL Standard defines them: parsed once into a normalised value whose
// serialisation (`href`) is the one text every part of the program compares, stores and sends.
// Parsing never throws; a failure is an Error with a short reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace zentik::url {

namespace detail {
class UrlWriter;
}

// An origin is either opaque or a (scheme, host, port) tuple. Two tuple origins are equal when
// all three parts are; an opaque origin equals only copies of itself, never another origin.
class Origin {
 public:
  [[nodiscard]] static Origin make_opaque();
  [[nodiscard]] static Origin make_tuple(std::string scheme, std::string host,
                                         std::optional<std::uint16_t> port);

  bool opaque() const { return opaque_id_ != 0; }
  std::string_view scheme() const { return scheme_; }
  std::string_view host() const { return host_; }  // serialised host
  std::optional<std::uint16_t> port() const { return port_; }

  // "null" for an opaque origin, otherwise "scheme://host[:port]".
  std::string serialize() const;

  friend bool operator==(const Origin& a, const Origin& b);

 private:
  Origin() = default;

  std::uint64_t opaque_id_ = 0;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
};

class Url {
 public:
  // `base` resolves relative input; without it, relative input is an error.
  [[nodiscard]] static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  [[nodiscard]] static Result<Url> parse(std::string_view input, std::string_view base);

  const std::string& href() const { return href_; }
  // The serialisation without "#" and the fragment.
  std::string_view href_without_fragment() const;

  std::string_view scheme() const;  // "https" (no colon)
  std::string protocol() const;     // "https:"
  std::string_view username() const;
  std::string_view password() const;
  std::string host() const;      // hostname plus ":port" when there is a port
  std::string hostname() const;  // serialised host; IPv6 in brackets; "" when there is none
  bool has_host() const { return has_host_; }
  std::optional<std::uint16_t> port() const { return port_; }  // nullopt when default/absent
  std::string port_text() const;                               // "" when there is no port
  std::string pathname() const;
  std::optional<std::string_view> query() const;  // without "?"; nullopt when absent
  std::string search() const;                     // "?query", or "" when absent or empty
  std::optional<std::string_view> fragment() const;
  std::string hash() const;  // "#fragment", or "" when absent or empty

  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const { return special_; }

  Origin origin() const;

  // Replaces the fragment, percent-encoding it as parsing would; nullopt removes it.
  void set_fragment(std::optional<std::string_view> fragment);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class detail::UrlWriter;
  static constexpr std::uint32_t npos = 0xFFFFFFFFu;

  // Every component is a slice of href_:
  //   scheme ":" ["//" [username [":" password] "@"] host [":" port]] path ["?" query] ["#" frag]
  std::string href_;
  std::uint32_t scheme_end_ = 0;         // index of the ":" after the scheme
  std::uint32_t username_end_ = 0;       // username is [scheme_end_ + 3, username_end_)
  std::uint32_t host_start_ = 0;         // first character of the host
  std::uint32_t host_end_ = 0;           // one past the host; ":port" may follow
  std::uint32_t path_start_ = 0;         // first character of the path (after a "/." marker)
  std::uint32_t query_start_ = npos;     // index of "?"
  std::uint32_t fragment_start_ = npos;  // index of "#"
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
};

// application/x-www-form-urlencoded parsing: "&"-separated name=value pairs, "+" read as a
// space, percent-escapes decoded, invalid UTF-8 replaced by U+FFFD. Empty sequences are skipped.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// Percent-decodes `input` ("%XX" with two hex digits becomes that byte, anything else stays) and
// reads the bytes as UTF-8, each invalid sequence becoming U+FFFD.
std::string percent_decode(std::string_view input);

// The URL Standard's "domain to ASCII" (UTS #46 processing with its fixed options;
// `be_strict` turns on the STD3 ASCII rules and the DNS length limits).
[[nodiscard]] Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace zentik::url
