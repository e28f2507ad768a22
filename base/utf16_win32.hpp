// Text at the Win32 boundary: the API speaks UTF-16, the program UTF-8. Invalid input never
// fails a conversion; each ill-formed piece becomes U+FFFD, as a browser would show it.
#pragma once

#include <string>
#include <string_view>

namespace zentik::utf16 {

// UTF-8 to UTF-16. A maximal ill-formed subsequence (e.g. a truncated sequence, an overlong
// form, an encoded surrogate) becomes one U+FFFD.
[[nodiscard]] std::wstring from_utf8(std::string_view utf8);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string to_utf8(std::wstring_view utf16);

}  // namespace zentik::utf16
