// IPv4 addresses in all the forms the URL Standard accepts: one to four parts, each decimal,
// octal (leading "0") or hexadecimal (leading "0x"); the last part fills the remaining bytes.
#include <optional>

#include "base/url/host.hpp"

namespace zentik::url::detail {
namespace {

// Values above this are out of range for every position, so parsing may stop growing them.
constexpr std::uint64_t too_large = std::uint64_t{1} << 33;

// "IPv4 number parser". Returns nullopt for a part that is not a number in its radix.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // "If input is the empty string, then return (0, true)."
  std::uint64_t value = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (radix == 16 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) {
      digit = (c | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    if (value < too_large) value = value * radix + digit;
  }
  return value;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  // "If the last item in parts is the empty string ... remove the last item from parts."
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && c >= '0' && c <= '9';
  return all_digits || parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view input) {
  // "If the last item in parts is the empty string ... if parts's size is greater than 1,
  // then remove the last item from parts."
  if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
  std::uint64_t numbers[4] = {};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part = input.substr(start, dot - start);
    if (count == 4) return fail("invalid IPv4 address");  // more than four parts
    const auto number = parse_ipv4_number(part);
    if (!number) return fail("invalid IPv4 address");
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // "If any but the last item in numbers is greater than 255, then return failure."
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  // "If the last item in numbers is greater than or equal to 256^(5 − numbers's size),
  // then return failure."
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return fail("invalid IPv4 address");
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned n = (address >> shift) & 0xFF;
    if (n >= 100) out.push_back(static_cast<char>('0' + n / 100));
    if (n >= 10) out.push_back(static_cast<char>('0' + n / 10 % 10));
    out.push_back(static_cast<char>('0' + n % 10));
    if (shift != 0) out.push_back('.');
  }
}

}  // namespace zentik::url::detail
