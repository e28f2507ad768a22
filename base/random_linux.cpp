#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"
#include "base/random.hpp"

namespace zentik::random {

void fill(std::span<std::uint8_t> out) {
  // sodium_init() is idempotent and thread-safe; it only fails when no system source exists.
  if (sodium_init() < 0) {
    log::write_line("no system random source is available");
    std::abort();
  }
  randombytes_buf(out.data(), out.size());
}

}  // namespace zentik::random
