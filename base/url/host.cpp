// "host parser" and "opaque-host parser".
#include "base/url/host.hpp"

#include <array>

#include "base/url/percent_encode.hpp"
#include "base/url/url.hpp"

namespace zentik::url::detail {
namespace {

constexpr std::uint8_t forbidden_host = 1;
constexpr std::uint8_t forbidden_domain = 2;

constexpr std::array<std::uint8_t, 256> make_forbidden_table() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
    t[c] = forbidden_host | forbidden_domain;
  }
  for (std::size_t c = 0; c < 0x20; ++c) t[c] |= forbidden_domain;
  t['%'] |= forbidden_domain;
  t[0x7F] |= forbidden_domain;
  return t;
}

constexpr std::array<std::uint8_t, 256> forbidden_table = make_forbidden_table();

// The domain's serialisation is the domain itself, unless it ends in a number: then it must
// be an IPv4 address. `domain_start` is where the ASCII domain begins in `out`.
Result<void> finish_domain(std::string& out, std::size_t domain_start) {
  const std::string_view domain = std::string_view(out).substr(domain_start);
  if (domain.empty()) return fail("empty host");
  for (char c : domain) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return fail("invalid domain character");
    }
  }
  if (!ends_in_a_number(domain)) return {};
  const auto address = parse_ipv4(domain);
  if (!address) return std::unexpected(address.error());
  out.resize(domain_start);
  serialize_ipv4(*address, out);
  return {};
}

Result<void> parse_opaque_host(std::string_view input, std::string& out) {
  for (char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
      return fail("invalid host character");
    }
  }
  percent_encode(input, EncodeSet::c0_control, out);
  return {};
}

}  // namespace

bool is_forbidden_host_byte(unsigned char c) {
  return (forbidden_table[c] & forbidden_host) != 0;
}

bool is_forbidden_domain_byte(unsigned char c) {
  return (forbidden_table[c] & forbidden_domain) != 0;
}

Result<void> parse_ascii_domain(std::string_view input, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + input.size());
  char* dest = out.data() + start;
  for (char c : input) {
    *dest++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  return finish_domain(out, start);
}

Result<void> parse_host(std::string_view input, bool is_opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("invalid IPv6 address");
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    out.push_back('[');
    serialize_ipv6(*address, out);
    out.push_back(']');
    return {};
  }
  if (is_opaque) return parse_opaque_host(input, out);

  // "Let domain be the result of running UTF-8 decode without BOM on the percent-decoding of
  // input." Domains that are plain ASCII need no IDNA work: it would only lower-case them.
  bool plain = true;
  for (char c : input) plain = plain && c != '%' && static_cast<unsigned char>(c) < 0x80;
  if (plain) return parse_ascii_domain(input, out);

  std::string decoded;
  decoded.reserve(input.size());
  percent_decode(input, decoded);
  bool ascii = true;
  for (char c : decoded) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return parse_ascii_domain(decoded, out);

  const auto ascii_domain = domain_to_ascii(decoded, false);
  if (!ascii_domain) return std::unexpected(ascii_domain.error());
  const std::size_t start = out.size();
  out.append(*ascii_domain);
  return finish_domain(out, start);
}

}  // namespace zentik::url::detail
