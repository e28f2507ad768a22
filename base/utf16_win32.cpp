/*
 * Converts text between UTF-8 and UTF-16 wide strings. Malformed input does not stop a conversion:
 * it becomes U+FFFD and reading goes on behind it. Each direction assembles a whole code point,
 * then hands it to the append helper of the other encoding. No state is kept between calls, so a
 * character split across two calls is replaced in both and not joined.
 */
#include "base/utf16_win32.hpp"

#include <cstdint>

namespace zentik::utf16 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point up to U+10FFFF that is no surrogate, which from_utf8 ensures by its byte
// ranges. Above U+FFFF it writes a pair: U+1F600 less 0x10000 is 0xF600, giving D83D DE00.
void append_utf16(std::wstring& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out += static_cast<wchar_t>(code_point);
  } else {
    code_point -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (code_point >> 10));
    out += static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF));
  }
}

// Picks the shortest form by size, so U+20AC becomes E2 82 AC. Surrogates would be encoded as they
// are, so to_utf8 replaces them first.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

std::wstring from_utf8(std::string_view utf8) {
  std::wstring out;
  // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    if (lead < 0x80) {
      out += static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    // The lead byte fixes the length and the range of the first continuation byte, which
    // rules out overlong forms, surrogates and values above U+10FFFF (the Unicode table of
    // well-formed sequences).
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    char32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code_point = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code_point = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // A stray continuation byte, C0, C1 or anything above F4 cannot start a sequence, so it is
      // replaced alone.
      out += static_cast<wchar_t>(kReplacement);
      ++i;
      continue;
    }
    std::size_t used = 1;
    bool complete = true;
    for (; used < length; ++used) {
      if (i + used >= utf8.size()) {
        complete = false;
        break;
      }
      const auto byte = static_cast<std::uint8_t>(utf8[i + used]);
      if (byte < low || byte > high) {
        complete = false;
        break;
      }
      // The narrowed range applies to the first continuation byte only. Kept longer, it would
      // reject E0 A0 80, which is U+0800.
      low = 0x80;
      high = 0xBF;
      code_point = (code_point << 6) | (byte & 0x3F);
    }
    if (complete) {
      append_utf16(out, code_point);
    } else {
      // The bytes read so far form one maximal ill-formed subsequence; the byte that broke it
      // starts the next one.
      out += static_cast<wchar_t>(kReplacement);
    }
    // used is at least 1, so the loop always advances. E2 82 41 gives one U+FFFD for two bytes,
    // then "A".
    i += used;
  }
  return out;
}

std::string to_utf8(std::wstring_view utf16) {
  std::string out;
  // A starting size only, as one unit can need three bytes.
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[i]));
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size()) {
      const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[i + 1]));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Undoes the split into a pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate that reaches this line has no partner. Only that unit is consumed, so D83D 0041
    // gives U+FFFD and then "A".
    append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
  }
  return out;
}

}  // namespace zentik::utf16
