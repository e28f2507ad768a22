/*
 * Checks the semver functions: parsing text into a Version, writing it back, comparing versions
 * and stripping a leading v. The ordering tests build their values with semver::parse, so a parser
 * fault shows up there as well. Ordering goes further than the Semantic Versioning standard, which
 * ignores build metadata: here it breaks ties, so 1.0.0+1 is greater than 1.0.0.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zentik {
namespace {

// One accepted version and its parts. The three numbers use the full unsigned 64-bit range; pre
// and build hold the dot-separated identifiers without the leading - or +, and are empty when that
// part is absent.
struct Valid {
  std::string_view text;
  std::uint64_t major, minor, patch;
  // Numeric identifiers stay text too, so 1.0.0-0.3.7 gives "0", "3" and "7". Only the first
  // hyphen opens the pre-release: 1.0.0-x-y-z.-- gives "x-y-z" and "--".
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

TEST(Semver, ParsesAndWritesBackTheSameText) {
  const Valid cases[] = {
      {"0.0.0", 0, 0, 0, {}, {}},
      {"1.2.3", 1, 2, 3, {}, {}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.0.0-alpha", 1, 0, 0, {"alpha"}, {}},
      {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
      {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, {}},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
      {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, {}},
      {"1.0.0-alpha+001", 1, 0, 0, {"alpha"}, {"001"}},
      {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
      {"1.2.0+build5", 1, 2, 0, {}, {"build5"}},
      {"18446744073709551615.0.18446744073709551615-18446744073709551615",
       18446744073709551615u,
       0,
       18446744073709551615u,
       {"18446744073709551615"},
       {}},
      // Build metadata is free text: leading zeros and long digit runs are fine there.
      {"1.2.3+0099999999999999999999999999", 1, 2, 3, {}, {"0099999999999999999999999999"}},
  };
  for (const auto& c : cases) {
    auto v = semver::parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    // No normal form is applied: accepted text comes back byte for byte, zeros in the build
    // metadata included.
    EXPECT_EQ(semver::to_string(*v), c.text);
  }
}

TEST(Semver, RefusesMalformedTextWithASpecificMessage) {
  // A message names the part being read and, where there is one, the character that stopped it. A
  // NUL or a byte outside ASCII is given in hex, and only the first one is named: C3 A9 reports
  // 0xC3. The row with \0 passes its length, 6, because a string_view made from the bare literal
  // would end before the NUL. The largest number is 2^64 - 1, so 18446744073709551616 is one too
  // many.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"", "empty string, expected a semantic version"},
      {"1", "unexpected end of input after major version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input after minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"1.x.3", "unexpected character 'x' while parsing minor version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1,2.3", "unexpected character ',' after major version number, expected '.'"},
      {"1.2.3x", "unexpected character 'x' after patch version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {std::string_view("1.2.3\0", 6), "unexpected character byte 0x00 after patch version number"},
      {"1.2.3\xC3\xA9", "unexpected character byte 0xC3 after patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.03", "invalid leading zero in patch version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-alpha.00", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-alpha..1", "empty identifier segment in pre-release identifier"},
      {"1.2.3-alpha.", "empty identifier segment in pre-release identifier"},
      {"1.2.3-+build", "empty identifier segment in pre-release identifier"},
      {"1.2.3-alpha_1", "unexpected character '_' in pre-release identifier"},
      {"1.2.3-alpha 1", "unexpected character ' ' in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a..b", "empty identifier segment in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' in build metadata"},
      {"1.2.3+a/b", "unexpected character '/' in build metadata"},
      {"18446744073709551616.0.0", "major version number does not fit in 64 bits"},
      {"0.0.99999999999999999999", "patch version number does not fit in 64 bits"},
      {"1.0.0-18446744073709551616", "numeric pre-release identifier does not fit in 64 bits"},
  };
  for (const auto& c : cases) {
    auto v = semver::parse(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().message, c.message) << c.text;
  }
}

// Ascending; every pair is checked both ways, so this pins a strict total order, build metadata
// included.
TEST(Semver, OrdersByPrecedenceThenBuildMetadata) {
  // Neighbours show the rules. Numeric identifiers compare by value (2 before 10) and come before
  // those with letters; a list comes after its own prefix (alpha before alpha.1); a pre-release
  // comes before its release. Build metadata decides last: none comes first, numbers compare by
  // value even past 64 bits, and at equal value the one with leading zeros comes first (007 before
  // 7). Letters follow ASCII, so Z is before a.
  const std::string_view ascending[] = {
      "0.0.0",
      "0.0.1",
      "0.1.0",
      "0.9.0",
      "0.10.0",
      "1.0.0-0",
      "1.0.0-2",
      "1.0.0-10",
      "1.0.0-18446744073709551615",
      "1.0.0-a",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-beta.11+b",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.0+1",
      "1.0.0+007",
      "1.0.0+7",
      "1.0.0+7.a",
      "1.0.0+10",
      "1.0.0+99999999999999999999999",
      "1.0.0+Z",
      "1.0.0+a",
      "1.0.0+a.1",
      "1.0.0+b",
      "1.0.1",
      "1.9.9",
      "1.10.0",
      "2.0.0",
      "18446744073709551615.0.0",
  };
  std::vector<semver::Version> versions;
  for (auto text : ascending) {
    auto v = semver::parse(text);
    // A skipped entry would shift the later indexes, which the loops below use as the expected
    // rank.
    ASSERT_TRUE(v.has_value()) << text;
    versions.push_back(*v);
  }
  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      // The positions supply the expected answer: for i = 3 and j = 4, 0.9.0 <=> 0.10.0 must be
      // less, just as 3 <=> 4 is.
      EXPECT_EQ(versions[i] <=> versions[j], i <=> j) << ascending[i] << " vs " << ascending[j];
      EXPECT_EQ(versions[i] == versions[j], i == j) << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(Semver, ABuildOfTheRunningVersionIsNewerButAPreReleaseIsNot) {
  const auto running = semver::parse("1.2.0");
  ASSERT_TRUE(running.has_value());
  // Build metadata raises a version above the plain one, whereas a pre-release part lowers it,
  // although both only add text after 1.2.0.
  EXPECT_GT(*semver::parse("1.2.0+build5"), *running);
  EXPECT_LT(*semver::parse("1.2.0-beta.1"), *running);
  EXPECT_EQ(*semver::parse("1.2.0"), *running);
}

TEST(Semver, StripsAnyNumberOfLeadingLowerCaseVs) {
  // Only a v at the very start is taken off, and nothing need remain: vvv becomes the empty
  // string. The v in 1.2.0-v and an upper-case V stay.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"v1.2.0", "1.2.0"},    {"vv1.2.0", "1.2.0"}, {"vvv", ""},
      {"1.2.0", "1.2.0"},     {"V1.2.0", "V1.2.0"}, {"", ""},
      {"1.2.0-v", "1.2.0-v"},
  };
  for (const auto& c : cases) EXPECT_EQ(semver::strip_v_prefix(c.in), c.out) << c.in;
  // parse refuses a leading v, so text such as v1.4.0 has to be stripped first.
  EXPECT_EQ(semver::parse(semver::strip_v_prefix("v1.4.0")), semver::parse("1.4.0"));
}

}  // namespace
}  // namespace zentik
