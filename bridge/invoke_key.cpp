#include "bridge/invoke_key.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>

#include "base/random.hpp"
#include "base/z85.hpp"

namespace zentik::bridge {

static_assert(kInvokeKeyBytes % 4 == 0, "Z85 encodes whole groups of four bytes");

std::string make_invoke_key() {
  std::array<std::uint8_t, kInvokeKeyBytes> bytes{};
  random::fill(bytes);
  auto key = z85::encode(bytes);
  // Cannot fail (the length is a multiple of four); an empty key would be no secret at all.
  if (!key) std::abort();
  return *std::move(key);
}

}  // namespace zentik::bridge
