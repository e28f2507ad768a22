// The public-key reader, as the updater meets it: a file text, or the base64 of one from the
// configuration. Invariants: both forms give the same answer; a key that reads writes back to a
// text that reads as the same key and has the configured shape (152 base64 characters).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base64.hpp"
#include "base/minisign.hpp"
#include "base/minisign_sign.hpp"
#include "fuzz/check.hpp"

using zentik::fuzz::require;
namespace minisign = zentik::minisign;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto key = minisign::read_public_key(text);
  const auto via_base64 = minisign::read_public_key_base64(zentik::base64::encode(text));
  require(key == via_base64, "the text and its base64 read alike");
  if (!key) return 0;

  const auto written = minisign::write_public_key(*key);
  require(zentik::base64::encode(written).size() == 152, "a written key has the configured size");
  const auto again = minisign::read_public_key(written);
  require(again.has_value() && *again == *key, "a written key reads as the same key");
  return 0;
}
