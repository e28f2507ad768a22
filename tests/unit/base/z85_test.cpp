/*
 * Checks the Z85 encoder, which turns every four bytes into five characters, and uses it to
 * measure a key made from random bytes.
 */
#include "base/z85.hpp"

#include <gtest/gtest.h>

#include <array>

#include "base/random.hpp"

namespace zentik {
namespace {

TEST(Z85, EncodesTheRfcTestVector) {
  constexpr std::array<std::uint8_t, 8> kHelloWorld = {0x86, 0x4F, 0xD2, 0x6F,
                                                       0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85::encode(kHelloWorld), "HelloWorld");
}

TEST(Z85, RefusesLengthsThatAreNotMultiplesOfFour) {
  constexpr std::array<std::uint8_t, 3> kThree = {1, 2, 3};
  EXPECT_FALSE(z85::encode(kThree).has_value());
  // Zero is a multiple of four, so empty input succeeds with empty text.
  EXPECT_EQ(z85::encode({}), "");
}

TEST(Random, SixteenBytesGiveATwentyCharacterKey) {
  std::array<std::uint8_t, 16> a{}, b{};
  random::fill(a);
  random::fill(b);
  // Both arrays start as zeros, so a fill that writes nothing fails here.
  EXPECT_NE(a, b);
  EXPECT_EQ(z85::encode(a)->size(), 20u);
}

}  // namespace
}  // namespace zentik
