// UTF-8 as the Encoding Standard decodes it: each maximal invalid subsequence becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace zentik::url::detail {

std::u32string utf8_decode(std::string_view input);
void utf8_append(char32_t code_point, std::string& out);
// Returns `input` with invalid sequences replaced; unchanged (no copy) when already valid.
std::string utf8_replace_invalid(std::string input);

}  // namespace zentik::url::detail
