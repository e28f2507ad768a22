/*
 * Makes Ed25519 key pairs, signs data with them and turns keys and signatures into minisign's text
 * form; secret keys are also read back. A key comes from generate_key() or read_secret_key(), goes
 * to sign(), and the resulting Signature to write_signature(). The writers build a binary record
 * by fixed offsets or by appending fields in order, then wrap its base64 in lines. Functions that
 * compute with libsodium first call require_sodium(), and working copies of secret bytes are
 * zeroed once used.
 */
#include "base/minisign_sign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/random.hpp"

namespace zentik::minisign {
namespace {

constexpr char kInvalidEncoding[] = "Invalid encoding in minisign data";

// The tags differ only in letter case, so they must be compared byte for byte. The legacy tag also
// marks key records, whichever mode the key later signs in.
constexpr std::array<std::uint8_t, kAlgorithmSize> kLegacyTag = {'E', 'd'};
constexpr std::array<std::uint8_t, kAlgorithmSize> kPrehashedTag = {'E', 'D'};
constexpr std::array<std::uint8_t, kAlgorithmSize> kNoKdfTag = {0, 0};
constexpr std::array<std::uint8_t, kAlgorithmSize> kBlake2bTag = {'B', '2'};

// libsodium takes the key as a bare pointer without a length, so a size mismatch would make it
// read or write past the array.
static_assert(kSecretKeySize == crypto_sign_SECRETKEYBYTES);

// Offsets in the secret-key record.
constexpr std::size_t kKdfTagAt = kAlgorithmSize;
constexpr std::size_t kChecksumTagAt = kKdfTagAt + kAlgorithmSize;
// In numbers: the checksum tag is at 4, so the key id is at 4 + 2 + 32 + 16 = 54, the secret at 62
// and the checksum at 126, ending at 158.
constexpr std::size_t kKeyIdAt = kChecksumTagAt + kAlgorithmSize + kKdfSaltSize + 2 * kKdfLimitSize;
constexpr std::size_t kSecretAt = kKeyIdAt + kKeyIdSize;
static_assert(kSecretAt + kSecretKeySize + kChecksumSize == kSecretKeyRecordSize);

// Repeated calls are harmless: sodium_init() returns 1 when already initialised, and only a
// negative result is a failure.
void require_sodium() {
  if (sodium_init() < 0) {
    log::write_line("libsodium could not be initialised");
    std::abort();
  }
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::string line(std::string_view prefix, std::string_view content) {
  std::string out;
  out.reserve(prefix.size() + content.size() + 1);
  out.append(prefix).append(content).push_back('\n');
  return out;
}

bool one_line(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

SecretKey::SecretKey(const KeyId& key_id, std::span<const std::uint8_t, kSecretKeySize> secret)
    : key_id_(key_id) {
  std::ranges::copy(secret, secret_.begin());
}

// Declaring the copy operations leaves the class without implicit moves, so a "moved" key is
// copied and each object wipes its own bytes.
SecretKey::SecretKey(const SecretKey& other) = default;
SecretKey& SecretKey::operator=(const SecretKey& other) = default;

SecretKey::~SecretKey() {
  // Unlike a plain memset before the object's end, sodium_memzero is not optimised away.
  sodium_memzero(secret_.data(), secret_.size());
}

PublicKey SecretKey::public_key() const {
  PublicKey out{.key_id = key_id_, .key = {}};
  // Nothing is derived here: the public key is the second half of libsodium's 64-byte secret key
  // and is copied out.
  crypto_sign_ed25519_sk_to_pk(out.key.data(), secret_.data());
  return out;
}

SecretKey generate_key() {
  require_sodium();
  KeyId id;
  random::fill(id);
  std::array<std::uint8_t, kPublicKeySize> pk;
  std::array<std::uint8_t, kSecretKeySize> sk;
  crypto_sign_keypair(pk.data(), sk.data());
  SecretKey key(id, sk);
  sodium_memzero(sk.data(), sk.size());
  return key;
}

Result<Signature> sign(const SecretKey& key, std::span<const std::uint8_t> data,
                       std::string_view trusted_comment, Algorithm algorithm) {
  // The comment becomes one line of the signature file, so a line break in it would shift the
  // lines that follow.
  if (!one_line(trusted_comment)) return fail("a trusted comment must be a single line");
  require_sodium();
  Signature out;
  out.algorithm = algorithm;
  out.key_id = key.key_id();
  out.untrusted_comment = kDefaultSignatureComment;
  out.trusted_comment = trusted_comment;

  std::array<std::uint8_t, kPrehashSize> digest;
  auto message = data;
  if (algorithm == Algorithm::prehashed) {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    // `message` now views `digest`, which therefore has to live until the signing call below.
    message = digest;
  }
  crypto_sign_detached(out.signature.data(), nullptr, message.data(), message.size(),
                       key.secret().data());

  // The global signature covers the 64 signature bytes followed by the bare comment, without
  // prefix or line feed: a 10-byte comment gives 74 signed bytes. The data signature must
  // therefore be made first.
  std::vector<std::uint8_t> global(out.signature.begin(), out.signature.end());
  global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
  crypto_sign_detached(out.global_signature.data(), nullptr, global.data(), global.size(),
                       key.secret().data());
  return out;
}

std::string write_public_key(const PublicKey& key) {
  std::vector<std::uint8_t> record;
  record.reserve(kKeyRecordSize);
  append(record, kLegacyTag);
  append(record, key.key_id);
  append(record, key.key);
  return line(kUntrustedCommentPrefix, "minisign public key " + format_key_id(key.key_id)) +
         line({}, base64::encode(record));
}

std::string write_signature(const Signature& signature) {
  std::vector<std::uint8_t> record;
  record.reserve(kSignatureRecordSize);
  // The tag records the mode, telling a reader whether to check the signature against the data or
  // its digest. The global signature below is encoded bare, without tag or key id.
  append(record, signature.algorithm == Algorithm::legacy ? kLegacyTag : kPrehashedTag);
  append(record, signature.key_id);
  append(record, signature.signature);
  return line(kUntrustedCommentPrefix, signature.untrusted_comment) +
         line({}, base64::encode(record)) + line(kTrustedCommentPrefix, signature.trusted_comment) +
         line({}, base64::encode(signature.global_signature));
}

std::string write_secret_key(const SecretKey& key) {
  // minisign -W leaves the salt, the limits and the checksum zero when nothing is encrypted.
  std::vector<std::uint8_t> record(kSecretKeyRecordSize, 0);
  std::ranges::copy(kLegacyTag, record.begin());
  std::ranges::copy(kNoKdfTag, record.begin() + kKdfTagAt);
  std::ranges::copy(kBlake2bTag, record.begin() + kChecksumTagAt);
  std::ranges::copy(key.key_id(), record.begin() + kKeyIdAt);
  std::ranges::copy(key.secret(), record.begin() + kSecretAt);
  auto out = line(kUntrustedCommentPrefix, "minisign unencrypted secret key") +
             line({}, base64::encode(record));
  sodium_memzero(record.data(), record.size());
  return out;
}

Result<SecretKey> read_secret_key(std::string_view text) {
  // Two lines: the comment, then the record; a CR before a line feed is tolerated.
  const auto first_end = text.find('\n');
  if (first_end == std::string_view::npos ||
      !text.substr(0, first_end).starts_with(kUntrustedCommentPrefix)) {
    return fail(kInvalidEncoding);
  }
  auto encoded = text.substr(first_end + 1);
  // The line feed has to go first: in "...\r\n" the carriage return is only at the end once the
  // line feed is removed.
  if (encoded.ends_with('\n')) encoded.remove_suffix(1);
  if (encoded.ends_with('\r')) encoded.remove_suffix(1);
  auto record = base64::decode(encoded);
  if (!record || record->size() != kSecretKeyRecordSize) return fail(kInvalidEncoding);

  // Declared after `record`, so it is destroyed before it and zeroes the decoded bytes on every
  // return from here on.
  struct Wipe {
    std::vector<std::uint8_t>& bytes;
    ~Wipe() { sodium_memzero(bytes.data(), bytes.size()); }
  } wipe{*record};
  const auto tag_at = [&](std::size_t at, const std::array<std::uint8_t, kAlgorithmSize>& tag) {
    return std::equal(tag.begin(), tag.end(), record->begin() + static_cast<std::ptrdiff_t>(at));
  };
  if (!tag_at(0, kLegacyTag)) {
    return fail("This signature algorithm is not supported by this implementation");
  }
  // Checked before the secret is used, so an encrypted key gets this message and not the one about
  // damage.
  if (!tag_at(kKdfTagAt, kNoKdfTag)) {
    return fail("the secret key is encrypted; only unencrypted keys (minisign -G -W) can be read");
  }
  KeyId id;
  std::copy_n(record->begin() + kKeyIdAt, kKeyIdSize, id.begin());
  SecretKey key(id, std::span<const std::uint8_t, kSecretKeySize>(record->data() + kSecretAt,
                                                                  kSecretKeySize));
  // The checksum is not kept for unencrypted keys, but the secret's public half must be the key
  // its seed makes: that catches a damaged file before it signs anything.
  require_sodium();
  std::array<std::uint8_t, kPublicKeySize> pk;
  std::array<std::uint8_t, kSecretKeySize> sk;
  // The seed is the first 32 bytes of the secret, which is all this call reads from the pointer.
  crypto_sign_seed_keypair(pk.data(), sk.data(), key.secret().data());
  // The seed halves match by construction, so the comparison really tests the stored public half.
  // The result is kept in a variable so that `sk` is wiped on both outcomes.
  const bool consistent = std::ranges::equal(sk, key.secret());
  sodium_memzero(sk.data(), sk.size());
  if (!consistent) return fail("the secret key is damaged: its halves do not belong together");
  return key;
}

}  // namespace zentik::minisign
