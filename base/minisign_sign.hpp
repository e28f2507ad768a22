// The signing side of minisign, for release tooling: key pairs, unencrypted secret-key files (as
// `minisign -G -W` writes them), signatures in both modes, and the texts of key and signature
// files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/minisign.hpp"

namespace zentik::minisign {

inline constexpr std::size_t kSecretKeySize = 64;  // libsodium's Ed25519 secret key: seed + public
inline constexpr std::size_t kKdfSaltSize = 32;
inline constexpr std::size_t kKdfLimitSize = 8;
inline constexpr std::size_t kChecksumSize = 32;  // BLAKE2b-256
// Algorithm, KDF algorithm, checksum algorithm, KDF salt, KDF ops and memory limits, key id,
// secret key, checksum: the second line of a secret-key file, in base64.
inline constexpr std::size_t kSecretKeyRecordSize = 3 * kAlgorithmSize + kKdfSaltSize +
                                                    2 * kKdfLimitSize + kKeyIdSize +
                                                    kSecretKeySize + kChecksumSize;

inline constexpr std::string_view kDefaultSignatureComment = "signature from minisign secret key";

// Wiped when destroyed.
class SecretKey {
 public:
  SecretKey(const KeyId& key_id, std::span<const std::uint8_t, kSecretKeySize> secret);
  SecretKey(const SecretKey& other);
  SecretKey& operator=(const SecretKey& other);
  ~SecretKey();

  [[nodiscard]] const KeyId& key_id() const { return key_id_; }
  [[nodiscard]] PublicKey public_key() const;
  [[nodiscard]] std::span<const std::uint8_t, kSecretKeySize> secret() const { return secret_; }

 private:
  KeyId key_id_;
  std::array<std::uint8_t, kSecretKeySize> secret_;
};

// A fresh key pair with a random key id, from the system's random source.
[[nodiscard]] SecretKey generate_key();

// Signs the data; the trusted comment must be one line. The untrusted comment of the result is
// kDefaultSignatureComment.
[[nodiscard]] Result<Signature> sign(const SecretKey& key, std::span<const std::uint8_t> data,
                                     std::string_view trusted_comment,
                                     Algorithm algorithm = Algorithm::prehashed);

// File texts in minisign's own layout, each line ending in a line feed.
[[nodiscard]] std::string write_public_key(const PublicKey& key);
// The comments of the signature must be one line each, as read_signature() and sign() give them.
[[nodiscard]] std::string write_signature(const Signature& signature);
// Unencrypted; the file must be protected like the key itself.
[[nodiscard]] std::string write_secret_key(const SecretKey& key);

// Reads an unencrypted secret-key file, ours or one made by `minisign -G -W`.
[[nodiscard]] Result<SecretKey> read_secret_key(std::string_view text);

}  // namespace zentik::minisign
