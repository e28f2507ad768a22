#include "base/url/utf8.hpp"

namespace zentik::url::detail {
namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes one code point at `i`, advancing `i`; the Encoding Standard's UTF-8 decoder, which
// consumes a maximal subpart of an invalid sequence and yields one U+FFFD for it.
char32_t decode_one(std::string_view s, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(s[i++]);
  if (byte < 0x80) return byte;
  unsigned needed = 0;
  char32_t cp = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    needed = 1;
    cp = byte & 0x1F;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    if (byte == 0xE0) lower = 0xA0;
    if (byte == 0xED) upper = 0x9F;
    needed = 2;
    cp = byte & 0xF;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    if (byte == 0xF0) lower = 0x90;
    if (byte == 0xF4) upper = 0x8F;
    needed = 3;
    cp = byte & 0x7;
  } else {
    return replacement;
  }
  while (needed > 0) {
    if (i >= s.size()) return replacement;
    const auto next = static_cast<unsigned char>(s[i]);
    if (next < lower || next > upper) return replacement;  // `next` is read again
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (next & 0x3F);
    ++i;
    --needed;
  }
  return cp;
}

}  // namespace

std::u32string utf8_decode(std::string_view input) {
  std::u32string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size();) out.push_back(decode_one(input, i));
  return out;
}

void utf8_append(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_replace_invalid(std::string input) {
  bool valid = true;
  for (std::size_t i = 0; i < input.size() && valid;) {
    const std::size_t start = i;
    const char32_t cp = decode_one(input, i);
    // A genuine U+FFFD in the input is three bytes long; a replaced sequence is not that one.
    valid = cp != replacement || (i - start == 3 && input.compare(start, 3, "\xEF\xBF\xBD") == 0);
  }
  if (valid) return input;
  std::string out;
  out.reserve(input.size() + 8);
  for (std::size_t i = 0; i < input.size();) utf8_append(decode_one(input, i), out);
  return out;
}

}  // namespace zentik::url::detail
