#include "base/base64.hpp"

#include <sodium.h>

namespace zentik::base64 {

std::string encode(std::span<const std::uint8_t> bytes) {
  constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.pop_back();  // libsodium counts the terminating NUL
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  // libsodium 1.0.18 reads any byte from 0x80 up as '/', so such text would decode instead of
  // being refused; only the alphabet and padding get through to it.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      return fail("Invalid symbol or padding at offset " + std::to_string(i));
    }
  }
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    const auto offset =
        end == nullptr ? std::size_t{0} : static_cast<std::size_t>(end - text.data());
    return fail("Invalid symbol or padding at offset " + std::to_string(offset));
  }
  out.resize(written);
  return out;
}

}  // namespace zentik::base64
