// Semantic versions (SemVer 2.0.0): strict parsing, canonical text and a total order.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zentik::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, as written
  std::vector<std::string> build;  // build-metadata identifiers, as written

  // Equality is exact, build metadata included.
  friend bool operator==(const Version&, const Version&) = default;

  // SemVer precedence, then build metadata as the last tie-break: none is lower than some, and
  // identifiers compare like pre-release ones. Numeric build identifiers may carry leading zeros
  // ("007" and "7" are the same number); such a pair is ordered by its text so the order stays
  // consistent with ==.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// Exactly one version and nothing else: no surrounding spaces, no "v" prefix (see strip_v_prefix).
// The three numbers and numeric pre-release identifiers must fit in 64 bits and carry no leading
// zeros.
[[nodiscard]] Result<Version> parse(std::string_view text);

// "1.2.3-rc.1+build.5"
[[nodiscard]] std::string to_string(const Version& version);

// Release tags are often written "v1.2.0"; any number of leading 'v' characters are dropped.
[[nodiscard]] std::string_view strip_v_prefix(std::string_view text);

}  // namespace zentik::semver
