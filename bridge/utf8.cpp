/*
 * Converts untrusted bytes to well-formed UTF-8 in two independent steps. percent_decode works on
 * bytes alone and may produce invalid sequences, so replace_invalid_utf8 belongs after it. That
 * function decodes to code points, with U+FFFD for whatever is broken, and encodes them again
 * through append_utf8. No input makes these functions report an error.
 */
#include "bridge/utf8.hpp"

namespace zentik::bridge::detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // The lead byte fixes how many continuation bytes follow and, for the first of them, a
    // narrower range that rules out overlong forms, surrogates and values above U+10FFFF.
    int needed = 0;
    char32_t code_point = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which take one
    // byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
      code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      code_point = lead & 0x0Fu;
      // After 0xE0 a second byte below 0xA0 would give a value under 0x800, an overlong form;
      // after 0xED one above 0x9F would give a surrogate, from 0xD800 up.
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      code_point = lead & 0x07u;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      // A stray continuation byte or a lead that can start no valid sequence is replaced alone.
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t next = i + 1;
    int seen = 0;
    while (seen < needed && next < text.size()) {
      const auto byte = static_cast<unsigned char>(text[next]);
      if (byte < lower || byte > upper) break;
      // The narrowed range holds for the first continuation byte only; later ones may be anything
      // from 0x80 to 0xBF.
      lower = 0x80;
      upper = 0xBF;
      // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
      // 0x20AC, the euro sign.
      code_point = (code_point << 6) | (byte & 0x3Fu);
      ++next;
      ++seen;
    }
    // A broken sequence is replaced as a whole; the byte that broke it starts afresh.
    out.push_back(seen == needed ? code_point : kReplacement);
    // `next` is at least i + 1, so the loop always advances. E2 82 41 gives one U+FFFD, and then
    // 41 is read again as "A".
    i = next;
  }
  return out;
}

// Does not check its argument: the caller must pass no surrogate and nothing above U+10FFFF, which
// holds for all that decode_utf8 returns.
void append_utf8(char32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : decode_utf8(text)) append_utf8(c, out);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int high = -1;
    int low = -1;
    if (text[i] == '%' && i + 2 < text.size()) {
      high = hex_digit(text[i + 1]);
      low = hex_digit(text[i + 2]);
    }
    if (high >= 0 && low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      // With the loop's own step this passes the whole escape. The decoded byte is not looked at
      // again, so "%2541" becomes "%41" and not "A".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace zentik::bridge::detail
