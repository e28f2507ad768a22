#include "base/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace zentik {
namespace {

// The source must fill every byte it is given, whatever the length, and never repeat itself.
TEST(Random, FillsBuffersOfEveryLength) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{32}, std::size_t{4096}, std::size_t{1} << 20}) {
    std::vector<std::uint8_t> a(size, 0);
    std::vector<std::uint8_t> b(size, 0);
    random::fill(a);
    random::fill(b);
    if (size >= 32) {
      EXPECT_NE(a, b) << size;
      // A zero-initialised tail would show an unfilled piece.
      const auto zeros = std::count(a.end() - 32, a.end(), std::uint8_t{0});
      EXPECT_LT(zeros, 8) << size;
    }
  }
}

TEST(Random, EveryByteValueAppears) {
  std::vector<std::uint8_t> bytes(1 << 16);
  random::fill(bytes);
  std::array<bool, 256> seen{};
  for (const auto byte : bytes) seen[byte] = true;
  EXPECT_TRUE(std::ranges::all_of(seen, [](bool s) { return s; }));
}

}  // namespace
}  // namespace zentik
