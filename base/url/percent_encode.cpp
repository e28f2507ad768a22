/*
 * Writes bytes as "%XX" escapes and reads such escapes back. Both directions scan the input once,
 * append to the caller's string without clearing it, and copy the stretches between escapes in
 * bulk. The string-returning decoder restores all the bytes before it checks UTF-8, because one
 * character may be spread over several escapes.
 */
#include "base/url/percent_encode.hpp"

#include "base/url/url.hpp"
#include "base/url/utf8.hpp"

namespace zentik::url::detail {

void percent_encode_byte(unsigned char byte, std::string& out) {
  static constexpr char hex_upper[] = "0123456789ABCDEF";
  const char escaped[3] = {'%', hex_upper[byte >> 4], hex_upper[byte & 0xF]};
  // The length is explicit because the array has no terminating zero.
  out.append(escaped, 3);
}

void percent_encode(std::string_view input, EncodeSet set, std::string& out) {
  // Copy runs of bytes that stay as they are in one append each.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (!in_encode_set(byte, set)) continue;
    out.append(input.data() + run_start, i - run_start);
    percent_encode_byte(byte, out);
    run_start = i + 1;
  }
  out.append(input.data() + run_start, input.size() - run_start);
}

void percent_decode(std::string_view input, std::string& out) {
  std::size_t run_start = 0;
  // Written as i + 2 because size() - 2 would wrap on shorter input. In "a%4" the "%" is never
  // examined; the last append copies it.
  for (std::size_t i = 0; i + 2 < input.size(); ++i) {
    if (input[i] != '%') continue;
    const int hi = hex_value(static_cast<unsigned char>(input[i + 1]));
    const int lo = hex_value(static_cast<unsigned char>(input[i + 2]));
    if (hi < 0 || lo < 0) continue;
    out.append(input.data() + run_start, i - run_start);
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips both digits, so decoded output is not decoded again: "%2541" gives "%41".
    i += 2;
    run_start = i + 1;
  }
  out.append(input.data() + run_start, input.size() - run_start);
}

}  // namespace zentik::url::detail

namespace zentik::url {

std::string percent_decode(std::string_view input) {
  std::string bytes;
  bytes.reserve(input.size());
  detail::percent_decode(input, bytes);
  return detail::utf8_replace_invalid(std::move(bytes));
}

}  // namespace zentik::url
