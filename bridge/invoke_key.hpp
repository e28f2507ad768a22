// The invoke key: a secret made once per program run and written into the call script, which
// every call must carry. It keeps pages that did not get the bridge scripts (frames, other
// documents) from calling in.
#pragma once

#include <cstddef>
#include <string>

namespace zentik::bridge {

inline constexpr std::size_t kInvokeKeyBytes = 16;
inline constexpr std::size_t kInvokeKeyLength = 20;  // Z85 of 16 bytes

// 16 bytes from the system's random source, Z85-encoded.
[[nodiscard]] std::string make_invoke_key();

// The key the program runs with: `make_invoke_key()`, in every build but the tests'.
[[nodiscard]] std::string program_invoke_key();

}  // namespace zentik::bridge
