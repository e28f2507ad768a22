// IPv6 addresses: the URL Standard's parser (eight pieces, one "::", an optional dotted IPv4
// tail) and its serialiser (lower-case hex, the first longest run of zeros compressed).
#include <utility>

#include "base/url/host.hpp"
#include "base/url/percent_encode.hpp"

namespace zentik::url::detail {

Result<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::size_t compress = 8;  // 8 stands for "null"
  std::size_t pointer = 0;
  const std::size_t end = input.size();
  auto at = [&](std::size_t i) -> int {
    return i < end ? static_cast<unsigned char>(input[i]) : -1;
  };
  auto is_digit = [](int c) { return c >= '0' && c <= '9'; };

  // "If c is U+003A (:), then: if remaining does not start with U+003A (:), return failure."
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return fail("invalid IPv6 address");
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return fail("invalid IPv6 address");
    if (at(pointer) == ':') {
      if (compress != 8) return fail("invalid IPv6 address");
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(pointer) != -1 &&
           hex_value(static_cast<unsigned char>(at(pointer))) >= 0) {
      value =
          value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(pointer))));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return fail("invalid IPv6 address");
      pointer -= length;
      if (piece_index > 6) return fail("invalid IPv6 address");
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail("invalid IPv6 address");
          }
        }
        if (!is_digit(at(pointer))) return fail("invalid IPv6 address");
        while (is_digit(at(pointer))) {
          const int number = at(pointer) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail("invalid IPv6 address");  // no leading zeros
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail("invalid IPv6 address");
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail("invalid IPv6 address");
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == -1) return fail("invalid IPv6 address");
    } else if (at(pointer) != -1) {
      return fail("invalid IPv6 address");
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != 8) {
    // Move the pieces after "::" to the end of the address.
    std::size_t swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail("invalid IPv6 address");
  }
  return address;
}

void serialize_ipv6(const Ipv6Address& address, std::string& out) {
  // "Let compress be an index to the first IPv6 piece in the first longest sequences of
  // address's IPv6 pieces that are 0" (sequences of one do not count).
  std::size_t compress = 8;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char hex_lower[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == compress) {
      out.append(i == 0 ? "::" : ":");
      i += best_length - 1;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      if (digit == 0 && !started && shift != 0) continue;
      started = true;
      out.push_back(hex_lower[digit]);
    }
    if (i != 7) out.push_back(':');
  }
}

}  // namespace zentik::url::detail
