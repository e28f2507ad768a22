// "host parser" and "opaque-host parser".
#include "base/url/host.hpp"

#include <array>

#include "base/url/percent_encode.hpp"
#include "base/url/url.hpp"

namespace zentik::url::detail {
namespace {

constexpr std::uint8_t forbidden_host = 1;
constexpr std::uint8_t forbidden_domain = 2;
constexpr std::uint8_t needs_decoding = 4;  // "%" and non-ASCII: not the ASCII fast path

constexpr std::array<std::uint8_t, 256> make_forbidden_table() {
  std::array<std::uint8_t, 256> t{};
  t['%'] |= needs_decoding;
  for (std::size_t c = 0x80; c < 0x100; ++c) t[c] |= needs_decoding;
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

namespace {

// Writes the ASCII-lowercased input to `out` and returns the union of its bytes' table flags:
// one pass for the common domain.
std::uint8_t lowercase_into(std::string_view input, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + input.size());
  char* dest = out.data() + start;
  std::uint8_t flags = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    flags |= forbidden_table[c];
    *dest++ = static_cast<char>((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c);
  }
  return flags;
}

Result<void> finish_ascii_domain(std::uint8_t flags, std::string& out, std::size_t start) {
  if (out.size() == start) return fail("empty host");
  if ((flags & forbidden_domain) != 0) return fail("invalid domain character");
  const std::string_view domain = std::string_view(out).substr(start);
  if (!ends_in_a_number(domain)) return {};
  const auto address = parse_ipv4(domain);
  if (!address) return std::unexpected(address.error());
  out.resize(start);
  serialize_ipv4(*address, out);
  return {};
}

}  // namespace

Result<void> parse_ascii_domain(std::string_view input, std::string& out) {
  const std::size_t start = out.size();
  return finish_ascii_domain(lowercase_into(input, out), out, start);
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
  const std::size_t start = out.size();
  const std::uint8_t flags = lowercase_into(input, out);
  if ((flags & needs_decoding) == 0) return finish_ascii_domain(flags, out, start);
  out.resize(start);

  std::string decoded;
  decoded.reserve(input.size());
  percent_decode(input, decoded);
  bool ascii = true;
  for (char c : decoded) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return parse_ascii_domain(decoded, out);

  const auto ascii_domain = domain_to_ascii(decoded, false);
  if (!ascii_domain) return std::unexpected(ascii_domain.error());
  out.append(*ascii_domain);
  return finish_domain(out, start);
}

}  // namespace zentik::url::detail
