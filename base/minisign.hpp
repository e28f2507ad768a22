// minisign public keys and signatures: reading the texts of their files and verifying data with
// them, in both of minisign's modes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zentik::minisign {

inline constexpr std::size_t kAlgorithmSize = 2;
inline constexpr std::size_t kKeyIdSize = 8;
inline constexpr std::size_t kPublicKeySize = 32;  // Ed25519
inline constexpr std::size_t kSignatureSize = 64;  // Ed25519
inline constexpr std::size_t kPrehashSize = 64;    // BLAKE2b-512
// Algorithm, key id and public key: the second line of a public-key file, in base64.
inline constexpr std::size_t kKeyRecordSize = kAlgorithmSize + kKeyIdSize + kPublicKeySize;
// Algorithm, key id and signature: the second line of a signature file, in base64.
inline constexpr std::size_t kSignatureRecordSize = kAlgorithmSize + kKeyIdSize + kSignatureSize;

inline constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment: ";
inline constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

using KeyId = std::array<std::uint8_t, kKeyIdSize>;

enum class Algorithm : std::uint8_t {
  legacy,     // "Ed": Ed25519 over the data itself
  prehashed,  // "ED": Ed25519 over the BLAKE2b-512 digest of the data
};

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, kPublicKeySize> key{};

  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

struct Signature {
  Algorithm algorithm = Algorithm::prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, kSignatureSize> signature{};
  std::string untrusted_comment;
  // Authenticated only once verify() or Verifier::finish() has accepted it; until then it is
  // as trustworthy as the untrusted comment.
  std::string trusted_comment;
  std::array<std::uint8_t, kSignatureSize> global_signature{};

  friend bool operator==(const Signature&, const Signature&) = default;
};

// The text of a public-key file: an untrusted-comment line, then the base64 key record.
[[nodiscard]] Result<PublicKey> read_public_key(std::string_view text);
// The base64 of that text, the form the program's configuration holds.
[[nodiscard]] Result<PublicKey> read_public_key_base64(std::string_view text);

// The text of a signature file: untrusted comment, signature record, trusted comment, global
// signature, one line each.
[[nodiscard]] Result<Signature> read_signature(std::string_view text);
// The base64 of that text, the form an update manifest carries.
[[nodiscard]] Result<Signature> read_signature_base64(std::string_view text);

// A key id as minisign prints it: 16 upper-case hexadecimal digits of the little-endian number.
[[nodiscard]] std::string format_key_id(const KeyId& id);

// Checks the key id, the signature over the data and the global signature over the signature and
// the trusted comment. On success returns the trusted comment, now authenticated.
[[nodiscard]] Result<std::string> verify(const PublicKey& key, const Signature& signature,
                                         std::span<const std::uint8_t> data);
[[nodiscard]] Result<std::string> verify(const PublicKey& key, const Signature& signature,
                                         std::string_view data);

// Verification of data that arrives in pieces. Pre-hashed signatures are hashed as the pieces come;
// a legacy signature covers the data itself, so for one the pieces are kept until finish().
class Verifier {
 public:
  // Refuses at once what needs no data: a signature made with another key.
  [[nodiscard]] static Result<Verifier> start(const PublicKey& key, const Signature& signature);

  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) noexcept;
  ~Verifier();

  // For a legacy signature, room for this many bytes at once, so a caller that knows the size
  // spares the regrowth; a pre-hashed one needs none.
  void reserve(std::size_t total);
  void update(std::span<const std::uint8_t> chunk);
  // Leaves the verifier as it was, so more data may follow and be checked again.
  [[nodiscard]] Result<std::string> finish() const;

 private:
  struct State;
  explicit Verifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zentik::minisign
