// Base64 both ways. Invariants: any bytes come back from decode(encode(bytes)); and the decoder
// is strict, so a text it accepts is the one encoding of its bytes: encode(decode(x)) == x.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/base64.hpp"
#include "fuzz/check.hpp"

using zentik::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto decoded = zentik::base64::decode(text)) {
    require(zentik::base64::encode(*decoded) == text, "encode(decode(x)) == x");
  }

  const auto encoded = zentik::base64::encode(bytes);
  require(encoded.size() == (size + 2) / 3 * 4, "four characters for every three bytes");
  const auto back = zentik::base64::decode(encoded);
  require(back.has_value(), "what encode() writes, decode() reads");
  require(back.has_value() && std::ranges::equal(*back, bytes), "decode(encode(b)) == b");
  return 0;
}
