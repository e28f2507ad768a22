// Percent-encoding and -decoding of bytes, with the URL Standard's named percent-encode sets.
// Bytes of 0x80 and above belong to every set, so UTF-8 text is encoded byte by byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentik::url::detail {

// Each set is one bit of a 256-entry table; a byte is in a set when its bit is on.
enum class EncodeSet : std::uint8_t {
  c0_control = 1 << 0,
  fragment = 1 << 1,
  query = 1 << 2,
  special_query = 1 << 3,
  path = 1 << 4,
  userinfo = 1 << 5,
  component = 1 << 6,
  form_urlencoded = 1 << 7,
};

constexpr std::array<std::uint8_t, 256> make_encode_set_table() {
  std::array<std::uint8_t, 256> t{};
  auto add = [&t](EncodeSet set, std::string_view chars) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= static_cast<std::uint8_t>(set);
  };
  // "The C0 control percent-encode set are the C0 controls and all code points greater than
  // U+007E (~)." Every other set contains it.
  for (std::size_t c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7E) t[c] = 0xFF;
  }
  // The fragment set adds: space " < > `
  add(EncodeSet::fragment, " \"<>`");
  // The query set adds: space " # < >; the special-query set adds ' to it.
  for (auto s : {EncodeSet::query, EncodeSet::special_query, EncodeSet::path, EncodeSet::userinfo,
                 EncodeSet::component, EncodeSet::form_urlencoded}) {
    add(s, " \"#<>");
  }
  add(EncodeSet::special_query, "'");
  // path = query + ? ^ ` { }; userinfo = path + / : ; = @ [ \ ] ^ |;
  // component = userinfo + $ % & + ,; form = component + ! ' ( ) ~
  for (auto s :
       {EncodeSet::path, EncodeSet::userinfo, EncodeSet::component, EncodeSet::form_urlencoded}) {
    add(s, "?^`{}");
  }
  for (auto s : {EncodeSet::userinfo, EncodeSet::component, EncodeSet::form_urlencoded}) {
    add(s, "/:;=@[\\]|");
  }
  for (auto s : {EncodeSet::component, EncodeSet::form_urlencoded}) add(s, "$%&+,");
  add(EncodeSet::form_urlencoded, "!'()~");
  return t;
}

inline constexpr std::array<std::uint8_t, 256> encode_set_table = make_encode_set_table();

constexpr bool in_encode_set(unsigned char byte, EncodeSet set) {
  return (encode_set_table[byte] & static_cast<std::uint8_t>(set)) != 0;
}

// Appends `input` to `out`, each byte of `set` written as "%XX" (upper-case hex).
void percent_encode(std::string_view input, EncodeSet set, std::string& out);
void percent_encode_byte(unsigned char byte, std::string& out);

// Appends `input` to `out` with every valid "%XX" turned into its byte.
void percent_decode(std::string_view input, std::string& out);

inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<unsigned char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace zentik::url::detail
