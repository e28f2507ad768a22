/*
 * Reads a version string in one left-to-right pass, orders versions and writes them back as text.
 * A Parser is used for one run(): it takes the three numbers and their dots, then the optional '-'
 * and '+' lists, each step advancing the shared pos_, and the first failure ends the parse with
 * its message. Identifiers stay strings, so ordering decides from their characters whether to
 * compare by value or by text.
 */
#include "base/semver.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace zentik::semver {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// True for an empty string too; identifiers() rejects empty segments before asking.
bool all_digits(std::string_view s) {
  return std::ranges::all_of(s, is_digit);
}

// Bytes outside printable ASCII are shown by value, so a message never carries raw control
// characters or broken UTF-8 onto a log line.
std::string describe(char c) {
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned they fail the second.
  if (c >= 0x20 && c < 0x7f) return std::string("'") + c + "'";
  char buf[16];
  // Without the cast a negative char would be sign-extended, and 0xE9 would print as FFFFFFE9.
  std::snprintf(buf, sizeof buf, "byte 0x%02X", static_cast<unsigned char>(c));
  return buf;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Version> run() {
    if (text_.empty()) return fail("empty string, expected a semantic version");
    Version v;
    auto major = number("major");
    if (!major) return std::unexpected(major.error());
    v.major = *major;
    if (auto dot = separator("major"); !dot) return std::unexpected(dot.error());
    auto minor = number("minor");
    if (!minor) return std::unexpected(minor.error());
    v.minor = *minor;
    if (auto dot = separator("minor"); !dot) return std::unexpected(dot.error());
    auto patch = number("patch");
    if (!patch) return std::unexpected(patch.error());
    v.patch = *patch;

    // Only the first '-' after the patch number is a separator; later ones belong to identifiers,
    // so "1.2.3-a-b" has the single identifier "a-b".
    if (pos_ < text_.size() && text_[pos_] == '-') {
      ++pos_;
      auto pre = identifiers("pre-release identifier", /*numbers_are_strict=*/true);
      if (!pre) return std::unexpected(pre.error());
      v.pre = std::move(*pre);
    }
    // Reached straight after the patch number or after a pre-release list, which stops at '+'
    // without consuming it.
    if (pos_ < text_.size() && text_[pos_] == '+') {
      ++pos_;
      auto build = identifiers("build metadata", /*numbers_are_strict=*/false);
      if (!build) return std::unexpected(build.error());
      v.build = std::move(*build);
    }
    // Identifiers consume up to the end or report their own stray character, so only a plain
    // "1.2.3x" gets here.
    if (pos_ < text_.size()) {
      return fail("unexpected character " + describe(text_[pos_]) + " after patch version number");
    }
    return v;
  }

 private:
  Result<std::uint64_t> number(std::string_view which) {
    const std::string what = std::string(which) + " version number";
    if (pos_ == text_.size()) return fail("unexpected end of input while parsing " + what);
    if (!is_digit(text_[pos_])) {
      return fail("unexpected character " + describe(text_[pos_]) + " while parsing " + what);
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    const auto digits = text_.substr(start, pos_ - start);
    // A lone "0" is valid, "01" is not. Accepting it would give two spellings of one version, and
    // to_string could not return the one that was read.
    if (digits.size() > 1 && digits.front() == '0') return fail("invalid leading zero in " + what);
    auto value = to_u64(digits);
    if (!value) return fail(what + " does not fit in 64 bits");
    return *value;
  }

  Result<void> separator(std::string_view after) {
    const std::string what = std::string(after) + " version number";
    if (pos_ == text_.size()) return fail("unexpected end of input after " + what);
    if (text_[pos_] != '.') {
      return fail("unexpected character " + describe(text_[pos_]) + " after " + what +
                  ", expected '.'");
    }
    ++pos_;
    return {};
  }

  // Dot-separated identifiers up to '+' or the end; a stray character is reported here rather
  // than as trailing input, since that is where the writer went wrong.
  Result<std::vector<std::string>> identifiers(std::string_view what, bool numbers_are_strict) {
    std::vector<std::string> out;
    for (;;) {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
      const auto id = text_.substr(start, pos_ - start);
      // An empty segment comes from "1.2.3-", "1.2.3-a..b" or "1.2.3-+b"; any other character here
      // is reported as itself.
      if (id.empty()) {
        if (pos_ < text_.size() && text_[pos_] != '.' && text_[pos_] != '+') {
          return fail("unexpected character " + describe(text_[pos_]) + " in " + std::string(what));
        }
        return fail("empty identifier segment in " + std::string(what));
      }
      // Only all-digit identifiers are held to the number rules: "01" fails as a pre-release
      // identifier, while "01a" passes as text.
      if (numbers_are_strict && all_digits(id)) {
        if (id.size() > 1 && id.front() == '0') {
          return fail("invalid leading zero in " + std::string(what));
        }
        // The converted value is dropped; the call serves only as a range check.
        if (!to_u64(id)) return fail("numeric " + std::string(what) + " does not fit in 64 bits");
      }
      out.emplace_back(id);
      if (pos_ == text_.size()) return out;
      if (text_[pos_] == '.') {
        ++pos_;
        continue;
      }
      // Ends a pre-release list and leaves '+' for run(). In build metadata a second '+' is an
      // error.
      if (text_[pos_] == '+' && numbers_are_strict) return out;
      return fail("unexpected character " + describe(text_[pos_]) + " in " + std::string(what));
    }
  }

  static std::optional<std::uint64_t> to_u64(std::string_view digits) {
    std::uint64_t value = 0;
    for (char c : digits) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, since unsigned overflow would wrap silently. With value
      // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes; 6 lowers the
      // limit to 1844674407370955160 and is refused.
      if (value > (UINT64_MAX - d) / 10) return std::nullopt;
      value = value * 10 + d;
    }
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Digit strings of any length, leading zeros allowed: compare by value without converting.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // A string of zeros trims to nothing, so "0" and "000" compare equal.
  const auto trim = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  const auto ta = trim(a);
  const auto tb = trim(b);
  // Without leading zeros the longer number is the larger, so "10" beats "9"; at equal length,
  // text order is numeric order.
  if (auto c = ta.size() <=> tb.size(); c != 0) return c;
  return ta <=> tb;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a);
  const bool nb = all_digits(b);
  if (na && nb) {
    if (auto c = compare_numeric(a, b); c != 0) return c;
    return a <=> b;  // same number, different leading zeros (build metadata only)
  }
  // A numeric identifier ranks below one with letters or hyphens: "99" comes before "a".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When the shared identifiers are equal the longer list is greater: "rc" comes before "rc.1".
  return a.size() <=> b.size();
}

// An empty list writes nothing, not even the lead character, which parse would reject with no
// identifier after it.
void append_joined(std::string& out, char lead, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  out += lead;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out += '.';
    out += ids[i];
  }
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

Result<Version> parse(std::string_view text) {
  return Parser(text).run();
}

std::string to_string(const Version& version) {
  std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                    std::to_string(version.patch);
  append_joined(out, '-', version.pre);
  append_joined(out, '+', version.build);
  return out;
}

// The result points into the caller's text, which must outlive it. "vv1.2.0" gives "1.2.0"; "v"
// alone gives an empty view, which parse rejects.
std::string_view strip_v_prefix(std::string_view text) {
  const auto first = text.find_first_not_of('v');
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

}  // namespace zentik::semver
