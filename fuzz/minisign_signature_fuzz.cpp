// The signature reader and verifier, against a fixed key and message whose genuine signatures
// (both modes) are among the seeds. Invariants: a text and its base64 read alike; what reads
// writes back to the same value; the whole-buffer and streaming verifiers agree; and nothing is
// accepted but a genuine signature, whatever its untrusted comment says.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "base/minisign.hpp"
#include "base/minisign_sign.hpp"
#include "fuzz/check.hpp"

using zentik::fuzz::require;
namespace minisign = zentik::minisign;

namespace {

constexpr std::string_view kMessage = "Zentik update package";
constexpr std::string_view kTrustedComment = "timestamp:1715000000\tversion:1.4.0";

struct Genuine {
  minisign::PublicKey key;
  minisign::Signature prehashed;
  minisign::Signature legacy;
};

// The key comes from a fixed seed so that the committed seed signatures stay genuine.
const Genuine& genuine() {
  static const Genuine g = [] {
    if (sodium_init() < 0) std::abort();
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i);
    std::array<std::uint8_t, minisign::kPublicKeySize> pk;
    std::array<std::uint8_t, minisign::kSecretKeySize> sk;
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    const minisign::SecretKey secret({1, 2, 3, 4, 5, 6, 7, 8}, sk);
    const auto message =
        std::span(reinterpret_cast<const std::uint8_t*>(kMessage.data()), kMessage.size());
    return Genuine{
        .key = secret.public_key(),
        .prehashed = *minisign::sign(secret, message, kTrustedComment),
        .legacy = *minisign::sign(secret, message, kTrustedComment, minisign::Algorithm::legacy),
    };
  }();
  return g;
}

bool same_but_untrusted_comment(minisign::Signature a, const minisign::Signature& b) {
  a.untrusted_comment = b.untrusted_comment;
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto sig = minisign::read_signature(text);
  const auto via_base64 = minisign::read_signature_base64(zentik::base64::encode(text));
  require(sig == via_base64, "the text and its base64 read alike");
  if (!sig) return 0;

  const auto again = minisign::read_signature(minisign::write_signature(*sig));
  require(again.has_value() && *again == *sig, "a written signature reads as the same value");

  const auto& g = genuine();
  const auto verdict = minisign::verify(g.key, *sig, kMessage);
  auto verifier = minisign::Verifier::start(g.key, *sig);
  if (verifier) {
    verifier->update(std::span(data, 0));
    verifier->update(std::span(reinterpret_cast<const std::uint8_t*>(kMessage.data()), 7));
    verifier->update(
        std::span(reinterpret_cast<const std::uint8_t*>(kMessage.data()) + 7, kMessage.size() - 7));
    require(verifier->finish() == verdict, "streaming and whole-buffer verification agree");
  } else {
    require(verifier.error() == verdict.error(), "a refused start is the same refusal");
  }

  if (verdict) {
    const auto& real = sig->algorithm == minisign::Algorithm::legacy ? g.legacy : g.prehashed;
    require(same_but_untrusted_comment(*sig, real), "only a genuine signature is accepted");
    require(*verdict == kTrustedComment, "the accepted trusted comment is the signed one");
  } else {
    const auto& message = verdict.error().message;
    require(message == "The signature verification failed" ||
                message == "The signature was created with a different key than the one provided",
            "a readable signature fails only on key or verification");
  }
  return 0;
}
