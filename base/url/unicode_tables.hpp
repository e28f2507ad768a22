// The Unicode data behind IDNA, generated into unicode_tables.cpp. Each table is sorted by code
// point and searched with a binary search.
#pragma once

#include <cstdint>
#include <span>

namespace zentik::url::detail::unicode {

// The UTS #46 mapping of a run of code points starting at `first`. `data` packs the status
// (bits 29..31, IdnaStatus), the mapping's length (bits 24..28) and its offset in idna_pool.
struct IdnaRange {
  char32_t first;
  std::uint32_t data;
};

enum class IdnaStatus : std::uint8_t {
  valid,
  ignored,
  mapped,
  deviation,
  disallowed,
  disallowed_std3_valid,
  disallowed_std3_mapped,
};

// Properties of a run of code points starting at `first`: the canonical combining class, and
// `bits` = mark (bit 7) | joining type (bits 4..6, JoiningType) | bidi class (bits 0..3).
struct PropertyRange {
  char32_t first;
  std::uint8_t combining_class;
  std::uint8_t bits;
};

enum class BidiClass : std::uint8_t { L, R, AL, AN, EN, ES, CS, ET, ON, BN, NSM, other };
enum class JoiningType : std::uint8_t { U, L, D, R, T, C };

struct Decomposition {
  char32_t code_point;
  std::uint16_t offset;  // in decomposition_pool
  std::uint8_t length;
};

struct Composition {
  char32_t first;
  char32_t second;
  char32_t composite;
};

extern const std::span<const IdnaRange> idna_ranges;
extern const std::span<const char32_t> idna_pool;
extern const std::span<const PropertyRange> property_ranges;
extern const std::span<const Decomposition> decompositions;
extern const std::span<const char32_t> decomposition_pool;
extern const std::span<const Composition> compositions;

}  // namespace zentik::url::detail::unicode

namespace zentik::url::detail::unicode {

// The entry of a range table that covers `cp`: the last whose `first` is not above it.
template <class Range>
const Range& find_range(std::span<const Range> table, char32_t cp) {
  std::size_t lo = 0;
  std::size_t hi = table.size();
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (table[mid].first <= cp) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return table[lo];
}

inline const PropertyRange& properties(char32_t cp) {
  return find_range(property_ranges, cp);
}
inline std::uint8_t combining_class(char32_t cp) {
  return cp < 0x300 ? 0 : properties(cp).combining_class;
}
inline BidiClass bidi_class(char32_t cp) {
  return static_cast<BidiClass>(properties(cp).bits & 0x0F);
}
inline JoiningType joining_type(char32_t cp) {
  return static_cast<JoiningType>((properties(cp).bits >> 4) & 0x07);
}
inline bool is_mark(char32_t cp) {
  return (properties(cp).bits & 0x80) != 0;
}

}  // namespace zentik::url::detail::unicode
