// "domain to ASCII": UTS #46 processing with CheckHyphens false, CheckBidi true, CheckJoiners
// true, UseSTD3ASCIIRules and VerifyDnsLength set to beStrict, nontransitional.
#include "base/url/idna.hpp"

#include <algorithm>
#include <vector>

#include "base/url/host.hpp"
#include "base/url/unicode_tables.hpp"
#include "base/url/url.hpp"
#include "base/url/utf8.hpp"

namespace zentik::url {
namespace detail {
namespace {

using unicode::BidiClass;
using unicode::IdnaStatus;
using unicode::JoiningType;

struct Mapping {
  IdnaStatus status;
  std::u32string_view replacement;
};

Mapping idna_mapping(char32_t cp) {
  const auto& range = unicode::find_range(unicode::idna_ranges, cp);
  const auto status = static_cast<IdnaStatus>(range.data >> 29);
  const std::size_t length = (range.data >> 24) & 0x1F;
  const std::size_t offset = range.data & 0xFFFFFF;
  return {status, std::u32string_view(unicode::idna_pool.data() + offset, length)};
}

bool status_is_valid(IdnaStatus status, bool use_std3_rules) {
  return status == IdnaStatus::valid || status == IdnaStatus::deviation ||
         (!use_std3_rules && status == IdnaStatus::disallowed_std3_valid);
}

// RFC 5892, Appendix A.1 and A.2: ZERO WIDTH NON-JOINER and JOINER only after a virama, and the
// non-joiner also between joining letters.
bool joiners_allowed(std::u32string_view label) {
  constexpr std::uint8_t virama = 9;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char32_t cp = label[i];
    if (cp != 0x200C && cp != 0x200D) continue;
    if (i > 0 && unicode::combining_class(label[i - 1]) == virama) continue;
    if (cp == 0x200D) return false;
    // (Joining_Type:{L,D})(Joining_Type:T)*\u200C(Joining_Type:T)*(Joining_Type:{R,D})
    std::size_t before = i;
    while (before > 0 && unicode::joining_type(label[before - 1]) == JoiningType::T) --before;
    if (before == 0) return false;
    const JoiningType left = unicode::joining_type(label[before - 1]);
    if (left != JoiningType::L && left != JoiningType::D) return false;
    std::size_t after = i + 1;
    while (after < label.size() && unicode::joining_type(label[after]) == JoiningType::T) ++after;
    if (after == label.size()) return false;
    const JoiningType right = unicode::joining_type(label[after]);
    if (right != JoiningType::R && right != JoiningType::D) return false;
  }
  return true;
}

// RFC 5893, section 2: the Bidi rule, for every label of a domain that has right-to-left text.
bool satisfies_bidi_rule(std::u32string_view label) {
  if (label.empty()) return true;
  const BidiClass first = unicode::bidi_class(label.front());
  // Rule 1: the first character is L, R or AL.
  const bool rtl = first == BidiClass::R || first == BidiClass::AL;
  if (!rtl && first != BidiClass::L) return false;
  // The last character that is not NSM.
  std::size_t last = label.size();
  while (last > 0 && unicode::bidi_class(label[last - 1]) == BidiClass::NSM) --last;
  if (last == 0) return false;
  const BidiClass end = unicode::bidi_class(label[last - 1]);
  bool has_en = false;
  bool has_an = false;
  for (char32_t cp : label) {
    switch (unicode::bidi_class(cp)) {
      case BidiClass::L:
        if (rtl) return false;  // rule 2
        break;
      case BidiClass::R:
      case BidiClass::AL:
        if (!rtl) return false;  // rule 5
        break;
      case BidiClass::AN:
        if (!rtl) return false;
        has_an = true;
        break;
      case BidiClass::EN:
        has_en = true;
        break;
      case BidiClass::ES:
      case BidiClass::CS:
      case BidiClass::ET:
      case BidiClass::ON:
      case BidiClass::BN:
      case BidiClass::NSM:
        break;
      case BidiClass::other:
        return false;
    }
  }
  if (rtl) {
    // Rules 3 and 4.
    if (end != BidiClass::R && end != BidiClass::AL && end != BidiClass::EN &&
        end != BidiClass::AN) {
      return false;
    }
    return !(has_en && has_an);
  }
  // Rule 6.
  return end == BidiClass::L || end == BidiClass::EN;
}

bool is_bidi_domain(std::u32string_view domain) {
  return std::any_of(domain.begin(), domain.end(), [](char32_t cp) {
    if (cp < 0x0590) return false;
    const BidiClass c = unicode::bidi_class(cp);
    return c == BidiClass::R || c == BidiClass::AL || c == BidiClass::AN;
  });
}

// UTS #46 section 4.1, the validity criteria (nontransitional); the Bidi rule is checked for
// the whole domain afterwards.
bool is_valid_label(std::u32string_view label, bool use_std3_rules) {
  if (label.empty()) return true;
  std::u32string normalized(label);
  to_nfc(normalized);
  if (normalized != label) return false;
  // With CheckHyphens false, only the "xn--" prefix is reserved.
  if (label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' &&
      label[3] == '-') {
    return false;
  }
  if (unicode::is_mark(label.front())) return false;
  for (char32_t cp : label) {
    if (cp == '.' || !status_is_valid(idna_mapping(cp).status, use_std3_rules)) return false;
    // UseSTD3ASCIIRules: of ASCII, only letters, digits and "-" (stated on its own, as newer
    // mapping tables no longer mark the other ASCII characters).
    if (use_std3_rules && cp < 0x80 && cp != '-' && !(cp >= 'a' && cp <= 'z') &&
        !(cp >= '0' && cp <= '9')) {
      return false;
    }
  }
  return joiners_allowed(label);
}

bool starts_with_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

}  // namespace
}  // namespace detail

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  using namespace detail;
  const bool use_std3_rules = be_strict;
  // An ASCII domain only needs lower-casing: its labels map to themselves, and labels that
  // already are Punycode are taken as they are.
  if (!be_strict && std::all_of(domain.begin(), domain.end(),
                                [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string lowered(domain);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
      if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
        return fail("invalid domain character");
      }
    }
    if (lowered.empty()) return fail("empty host");
    return lowered;
  }
  bool error = false;

  // 1. Map.
  std::u32string mapped;
  mapped.reserve(domain.size());
  for (char32_t cp : utf8_decode(domain)) {
    const Mapping m = idna_mapping(cp);
    switch (m.status) {
      case IdnaStatus::valid:
      case IdnaStatus::deviation:
        mapped.push_back(cp);
        break;
      case IdnaStatus::ignored:
        break;
      case IdnaStatus::mapped:
        mapped.append(m.replacement);
        break;
      case IdnaStatus::disallowed_std3_valid:
        error = error || use_std3_rules;
        mapped.push_back(cp);
        break;
      case IdnaStatus::disallowed_std3_mapped:
        if (use_std3_rules) {
          error = true;
          mapped.push_back(cp);
        } else {
          mapped.append(m.replacement);
        }
        break;
      case IdnaStatus::disallowed:
        error = true;
        mapped.push_back(cp);
        break;
    }
  }
  if (error) return fail("invalid international domain name");

  // 2. Normalize. 3. Break into labels. 4. Convert and validate each label.
  to_nfc(mapped);
  std::vector<std::u32string> labels;
  for (std::size_t start = 0;;) {
    const std::size_t dot = mapped.find(U'.', start);
    labels.emplace_back(mapped.substr(start, dot - start));
    if (dot == std::u32string::npos) break;
    start = dot + 1;
  }
  for (std::u32string& label : labels) {
    if (starts_with_ace_prefix(label)) {
      if (std::any_of(label.begin(), label.end(), [](char32_t c) { return c >= 0x80; })) {
        return fail("invalid international domain name");
      }
      std::string ascii(label.begin() + 4, label.end());
      auto decoded = punycode_decode(ascii);
      if (!decoded || decoded->empty() ||
          std::all_of(decoded->begin(), decoded->end(), [](char32_t c) { return c < 0x80; })) {
        return fail("invalid international domain name");
      }
      label = std::move(*decoded);
    }
    if (!is_valid_label(label, use_std3_rules)) return fail("invalid international domain name");
  }
  if (std::any_of(labels.begin(), labels.end(), [](const auto& l) { return is_bidi_domain(l); })) {
    for (const auto& label : labels) {
      if (!satisfies_bidi_rule(label)) return fail("invalid international domain name");
    }
  }

  // ToASCII: Punycode for every label that is not ASCII.
  std::string result;
  result.reserve(domain.size() + 8);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) result.push_back('.');
    const std::u32string& label = labels[i];
    if (std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; })) {
      for (char32_t c : label) result.push_back(static_cast<char>(c));
      continue;
    }
    const auto encoded = punycode_encode(label);
    if (!encoded) return fail("invalid international domain name");
    result.append("xn--");
    result.append(*encoded);
  }

  if (be_strict) {
    // VerifyDnsLength: 1 to 253 octets without the root label's dot, labels of 1 to 63.
    std::string_view name = result;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return fail("invalid international domain name");
    for (std::size_t start = 0;;) {
      const std::size_t dot = name.find('.', start);
      const std::size_t length = (dot == std::string_view::npos ? name.size() : dot) - start;
      if (length == 0 || length > 63) return fail("invalid international domain name");
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  } else {
    if (result.empty()) return fail("empty host");
    for (char c : result) {
      if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
        return fail("invalid domain character");
      }
    }
  }
  return result;
}

}  // namespace zentik::url
