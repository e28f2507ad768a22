// Text helpers for what pages send: percent-decoding and UTF-8 with invalid sequences replaced.
#pragma once

#include <string>
#include <string_view>

namespace zentik::bridge::detail {

// The code points of `text`; each maximal invalid subsequence becomes one U+FFFD, as the
// Encoding Standard's UTF-8 decoder does.
[[nodiscard]] std::u32string decode_utf8(std::string_view text);
void append_utf8(char32_t code_point, std::string& out);
// `text` with every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view text);
// Every "%" followed by two hex digits becomes that byte; everything else stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace zentik::bridge::detail
