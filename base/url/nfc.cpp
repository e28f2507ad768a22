// Unicode Normalization Form C: canonical decomposition, canonical ordering, then canonical
// composition (UAX #15), with Hangul syllables computed rather than looked up.
#include <algorithm>
#include <utility>

#include "base/url/idna.hpp"
#include "base/url/unicode_tables.hpp"

namespace zentik::url::detail {
namespace {

constexpr char32_t s_base = 0xAC00;
constexpr char32_t l_base = 0x1100;
constexpr char32_t v_base = 0x1161;
constexpr char32_t t_base = 0x11A7;
constexpr char32_t l_count = 19;
constexpr char32_t v_count = 21;
constexpr char32_t t_count = 28;
constexpr char32_t n_count = v_count * t_count;
constexpr char32_t s_count = l_count * n_count;

void decompose(char32_t cp, std::u32string& out) {
  if (cp >= s_base && cp < s_base + s_count) {
    const char32_t s_index = cp - s_base;
    out.push_back(l_base + s_index / n_count);
    out.push_back(v_base + (s_index % n_count) / t_count);
    if (s_index % t_count != 0) out.push_back(t_base + s_index % t_count);
    return;
  }
  const auto table = unicode::decompositions;
  const auto it = std::lower_bound(
      table.begin(), table.end(), cp,
      [](const unicode::Decomposition& d, char32_t c) { return d.code_point < c; });
  if (it == table.end() || it->code_point != cp) {
    out.push_back(cp);
    return;
  }
  const auto parts = unicode::decomposition_pool.subspan(it->offset, it->length);
  out.append(parts.begin(), parts.end());
}

char32_t compose(char32_t first, char32_t second) {
  if (first >= l_base && first < l_base + l_count && second >= v_base &&
      second < v_base + v_count) {
    return s_base + ((first - l_base) * v_count + (second - v_base)) * t_count;
  }
  if (first >= s_base && first < s_base + s_count && (first - s_base) % t_count == 0 &&
      second > t_base && second < t_base + t_count) {
    return first + (second - t_base);
  }
  const auto table = unicode::compositions;
  const auto it = std::lower_bound(
      table.begin(), table.end(), std::pair{first, second},
      [](const unicode::Composition& c, std::pair<char32_t, char32_t> key) {
        return c.first < key.first || (c.first == key.first && c.second < key.second);
      });
  if (it == table.end() || it->first != first || it->second != second) return 0;
  return it->composite;
}

}  // namespace

void to_nfc(std::u32string& text) {
  // Everything below U+0300 is already in NFC and composes with nothing that precedes it.
  if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x300; })) return;

  std::u32string decomposed;
  decomposed.reserve(text.size() * 2);
  for (char32_t cp : text) decompose(cp, decomposed);

  // Canonical ordering: a stable sort of each run of non-starters by combining class.
  for (std::size_t i = 0; i < decomposed.size();) {
    if (unicode::combining_class(decomposed[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < decomposed.size() && unicode::combining_class(decomposed[j]) != 0) ++j;
    std::stable_sort(decomposed.begin() + static_cast<std::ptrdiff_t>(i),
                     decomposed.begin() + static_cast<std::ptrdiff_t>(j),
                     [](char32_t a, char32_t b) {
                       return unicode::combining_class(a) < unicode::combining_class(b);
                     });
    i = j;
  }

  // Canonical composition: each character joins the last starter unless a character between
  // them blocks it (one of class 0, or of a class not below its own).
  text.clear();
  std::size_t starter = std::u32string::npos;
  int last_class = -1;  // class of the last character kept after the starter; -1: none
  for (char32_t cp : decomposed) {
    const int cc = unicode::combining_class(cp);
    if (starter != std::u32string::npos &&
        (last_class == -1 || (last_class != 0 && last_class < cc))) {
      if (const char32_t composite = compose(text[starter], cp)) {
        text[starter] = composite;
        continue;
      }
    }
    if (cc == 0) {
      starter = text.size();
      last_class = -1;
    } else {
      last_class = cc;
    }
    text.push_back(cp);
  }
}

}  // namespace zentik::url::detail
