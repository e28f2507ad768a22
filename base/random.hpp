// Bytes from the operating system's cryptographic random source.
#pragma once

#include <cstdint>
#include <span>

namespace zentik::random {

// Never fails: the system source is required for the program to run at all.
void fill(std::span<std::uint8_t> out);

}  // namespace zentik::random
