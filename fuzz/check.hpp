// Fuzz targets check invariants, not only that nothing crashes. A broken invariant ends the run
// the way a crash does, so libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace zentik::fuzz {

inline void require(bool holds, const char* invariant,
                    std::source_location where = std::source_location::current()) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken at %s:%u: %s\n", where.file_name(),
               static_cast<unsigned>(where.line()), invariant);
  std::abort();
}

}  // namespace zentik::fuzz
