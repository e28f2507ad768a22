/*
 * Checks base64 encoding and decoding against known pairs and lists malformed texts that the
 * decoder must refuse.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace zentik {
namespace {

struct Vector {
  std::string_view plain;
  std::string_view encoded;
};

// RFC 4648, section 10.
constexpr Vector kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, RfcVectorsRoundTrip) {
  for (const auto& v : kRfcVectors) {
    EXPECT_EQ(base64::encode(v.plain), v.encoded);
    auto decoded = base64::decode(v.encoded);
    ASSERT_TRUE(decoded.has_value()) << v.encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), v.plain);
  }
}

TEST(Base64, RefusesMalformedInput) {
  // The entries cover missing padding, foreign characters, white space, data after the padding and
  // the URL alphabet. "Zh==" is refused because its second digit, 33, leaves non-zero bits beyond
  // the single byte.
  for (std::string_view bad : {"Zg", "Zg=", "Zm9v!", "Zm9v\n", "Zm 9v", "Zg==Zg==", "-_-_", "Zh==",
                               "\x80"
                               "AAA",
                               "Zm9\xff"}) {
    EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zentik
