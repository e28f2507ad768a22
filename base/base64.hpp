// Base64 with the RFC 4648 standard alphabet and padding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zentik::base64 {

[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string encode(std::string_view bytes);

// Strict: the standard alphabet, correct padding, no white space, no trailing garbage.
[[nodiscard]] Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace zentik::base64
