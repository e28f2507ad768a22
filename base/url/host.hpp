// Hosts: domains, IPv4 and IPv6 addresses, and the opaque hosts of non-special URLs.
// Parsers append the host's serialisation to `out`, so a URL's text is built in one buffer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zentik::url::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// "host parser": `is_opaque` is true for URLs whose scheme is not special.
[[nodiscard]] Result<void> parse_host(std::string_view input, bool is_opaque, std::string& out);

// The ASCII-lowercased domain (or the IPv4 address) for input that is already ASCII, without
// percent-escapes; the common case, kept free of IDNA work.
[[nodiscard]] Result<void> parse_ascii_domain(std::string_view input, std::string& out);

[[nodiscard]] Result<std::uint32_t> parse_ipv4(std::string_view input);
void serialize_ipv4(std::uint32_t address, std::string& out);
// "ends in a number checker": such a domain must be an IPv4 address or nothing.
bool ends_in_a_number(std::string_view domain);

[[nodiscard]] Result<Ipv6Address> parse_ipv6(std::string_view input);
void serialize_ipv6(const Ipv6Address& address, std::string& out);

// Forbidden host code points, and forbidden domain code points (which add the C0 controls,
// "%" and DEL).
bool is_forbidden_host_byte(unsigned char c);
bool is_forbidden_domain_byte(unsigned char c);

}  // namespace zentik::url::detail
