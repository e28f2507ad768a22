// Punycode (RFC 3492), the encoding of an IDNA label's code points in ASCII after "xn--".
#include <cstdint>
#include <limits>

#include "base/url/idna.hpp"

namespace zentik::url::detail {
namespace {

constexpr std::uint32_t base = 36;
constexpr std::uint32_t tmin = 1;
constexpr std::uint32_t tmax = 26;
constexpr std::uint32_t skew = 38;
constexpr std::uint32_t damp = 700;
constexpr std::uint32_t initial_bias = 72;
constexpr std::uint32_t initial_n = 128;
constexpr std::uint32_t maxint = std::numeric_limits<std::uint32_t>::max();

// Computes the bias for the next number from the delta just coded. Encoder and decoder must call
// it with equal arguments after each code point, or their digit thresholds drift apart. The loop
// scales delta down to at most 455, that is 35 * 26 / 2.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first_time) {
  delta = first_time ? delta / damp : delta / 2;
  delta += delta / num_points;
  std::uint32_t k = 0;
  while (delta > ((base - tmin) * tmax) / 2) {
    delta /= base - tmin;
    k += base;
  }
  return k + (base - tmin + 1) * delta / (delta + skew);
}

// Clamps k - bias to tmin..tmax. The comparisons come first because the unsigned subtraction would
// wrap when k is below bias. With bias 72, k = 36 and 72 give 1, and 108 gives 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return tmin;
  if (k >= bias + tmax) return tmax;
  return k - bias;
}

char encode_digit(std::uint32_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

std::uint32_t decode_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  // One past the largest digit, 35, so the decoder's range test rejects it.
  return base;
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string output;
  for (char32_t c : input) {
    if (c < 0x80) output.push_back(static_cast<char>(c));
  }
  const auto b = static_cast<std::uint32_t>(output.size());
  // h counts the code points already coded; the ASCII ones were copied above.
  std::uint32_t h = b;
  if (b > 0) output.push_back('-');
  std::uint32_t n = initial_n;
  std::uint32_t delta = 0;
  std::uint32_t bias = initial_bias;
  while (h < input.size()) {
    // Finds the smallest code point not yet coded, since those below n are done.
    std::uint32_t m = maxint;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    // Tested by division before multiplying, as the product itself could overflow.
    if (m - n > (maxint - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      // Writes delta as a variable-length number, lowest digit first; a digit below its threshold
      // ends it. For "bücher" delta is 124 * 6 + 1 = 745, which comes out as "kva" after "bcher-".
      std::uint32_t q = delta;
      for (std::uint32_t k = base;; k += base) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        output.push_back(encode_digit(t + (q - t) % (base - t)));
        q = (q - t) / (base - t);
      }
      output.push_back(encode_digit(q));
      bias = adapt(delta, h + 1, h == b);
      delta = 0;
      ++h;
    }
    ++delta;
    ++n;
  }
  return output;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string output;
  // The last hyphen is the delimiter, because the ASCII part may contain hyphens of its own.
  const std::size_t delimiter = input.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
      output.push_back(static_cast<unsigned char>(input[j]));
    }
    in = delimiter + 1;
  }
  std::uint32_t n = initial_n;
  std::uint32_t i = 0;
  std::uint32_t bias = initial_bias;
  while (in < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = base;; k += base) {
      // Input that stops before a digit below its threshold is an unfinished number and fails.
      if (in >= input.size()) return std::nullopt;
      const std::uint32_t digit = decode_digit(input[in++]);
      if (digit >= base) return std::nullopt;
      if (digit > (maxint - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > maxint / (base - t)) return std::nullopt;
      w *= base - t;
    }
    const auto length = static_cast<std::uint32_t>(output.size() + 1);
    // i is at least 1 after an insertion, so old_i == 0 holds only in the first round, like h == b
    // in the encoder.
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > maxint - n) return std::nullopt;
    // i counts positions and code points together: each full lap over the positions raises n by
    // one. For "bcher-kva", i = 745 and length = 6 give n = 128 + 124 = 252 (ü) and position 1.
    n += i / length;
    i %= length;
    if (n > 0x10FFFF) return std::nullopt;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

}  // namespace zentik::url::detail
