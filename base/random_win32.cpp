#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"
#include "base/random.hpp"

namespace zentik::random {
namespace {

// The system's process-wide generator (bcryptprimitives.dll, Windows 10 and later): it cannot
// fail once loaded. Resolved at run time because older systems, and Wine, lack it.
using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFn find_process_prng() {
  HMODULE module = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  // The module stays loaded for the life of the process, like the function pointer into it.
  return reinterpret_cast<ProcessPrngFn>(
      reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")));
}

[[noreturn]] void no_source() {
  log::write_line("no system random source is available");
  std::abort();
}

}  // namespace

void fill(std::span<std::uint8_t> out) {
  static const ProcessPrngFn process_prng = find_process_prng();
  if (process_prng != nullptr) {
    if (!process_prng(out.data(), out.size())) no_source();
    return;
  }
  // BCryptGenRandom takes a ULONG length, so very large requests go in pieces.
  while (!out.empty()) {
    const std::size_t piece = std::min<std::size_t>(out.size(), 1u << 30);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(piece),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      no_source();
    }
    out = out.subspan(piece);
  }
}

}  // namespace zentik::random
