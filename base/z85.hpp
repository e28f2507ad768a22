// Z85, the ZeroMQ Base-85 encoding (RFC 32): 5 characters per 4 bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.hpp"

namespace zentik::z85 {

// The input length must be a multiple of 4.
[[nodiscard]] Result<std::string> encode(std::span<const std::uint8_t> bytes);

}  // namespace zentik::z85
