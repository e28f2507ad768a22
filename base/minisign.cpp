/*
 * Reads minisign public keys and signatures from text and checks data against them with libsodium.
 * The readers peel one line at a time off a shrinking view, decode the base64 records and slice
 * them into fields; the base64 variants first decode the whole text and then take the same path.
 * Data is verified in one call or in chunks through a verifier that is started, updated and
 * finished. Both routes refuse a mismatched key first and end in the same pair of signature
 * checks, and success yields the trusted comment.
 */
#include "base/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/base64.hpp"

namespace zentik::minisign {
namespace {

constexpr char kInvalidEncoding[] = "Invalid encoding in minisign data";
constexpr char kDifferentKey[] =
    "The signature was created with a different key than the one provided";
constexpr char kUnexpectedAlgorithm[] = "Unexpected signature algorithm";
constexpr char kUnsupportedAlgorithm[] =
    "This signature algorithm is not supported by this implementation";
constexpr char kVerificationFailed[] = "The signature verification failed";

// The tags differ only in the case of the second letter. Signatures may carry either one, public
// keys only the first.
constexpr std::array<std::uint8_t, kAlgorithmSize> kLegacyTag = {'E', 'd'};
constexpr std::array<std::uint8_t, kAlgorithmSize> kPrehashedTag = {'E', 'D'};

// libsodium takes the key and signature as bare pointers without a length, so a smaller array here
// would be read past its end.
static_assert(kPublicKeySize == crypto_sign_PUBLICKEYBYTES);
static_assert(kSignatureSize == crypto_sign_BYTES);
static_assert(kPrehashSize <= crypto_generichash_BYTES_MAX);

// Length of padded base64: each started group of three bytes takes four characters. For 64 bytes,
// (64 + 2) / 3 is 22, giving 88.
constexpr std::size_t encoded_size(std::size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

// Splits off the next line. Trailing carriage returns are dropped, so a file that passed through a
// CRLF editor still reads.
std::optional<std::string_view> next_line(std::string_view& rest) {
  // No line left is different from a blank line, which comes back as an empty view.
  if (rest.empty()) return std::nullopt;
  const auto end = rest.find('\n');
  auto line = rest.substr(0, end);
  // Without a newline, npos + 1 would wrap to 0 and leave the same text in place, so the last line
  // has to empty the view explicitly.
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Returns what follows the prefix, possibly nothing at all. The line is consumed even when the
// prefix doesn't match, so callers give up instead of trying another prefix.
std::optional<std::string_view> comment_line(std::string_view& rest, std::string_view prefix) {
  auto line = next_line(rest);
  if (!line || !line->starts_with(prefix)) return std::nullopt;
  return line->substr(prefix.size());
}

// A base64 line holding exactly N bytes; its length is checked before anything is decoded.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fixed_line(std::string_view& rest) {
  auto line = next_line(rest);
  if (!line || line->size() != encoded_size(N)) return std::nullopt;
  auto bytes = base64::decode(*line);
  // The length of the text alone doesn't settle the byte count: 88 characters hold 64, 65 or 66
  // bytes depending on the padding.
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out;
  std::ranges::copy(*bytes, out.begin());
  return out;
}

// Blank lines after the last line carry nothing; anything else there is not ours to ignore.
bool only_blank_lines(std::string_view rest) {
  return rest.find_first_not_of("\r\n") == std::string_view::npos;
}

// The assertion covers only the length; callers must keep offset + N within M.
template <std::size_t N, std::size_t M>
std::array<std::uint8_t, N> slice(const std::array<std::uint8_t, M>& from, std::size_t offset) {
  static_assert(N <= M);
  std::array<std::uint8_t, N> out;
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

Result<std::string> decode_text(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::string(bytes->begin(), bytes->end());
}

// libsodium returns 0 for a valid signature and -1 otherwise.
bool verify_detached(const PublicKey& key, const std::array<std::uint8_t, kSignatureSize>& sig,
                     const std::uint8_t* message, std::size_t size) {
  return crypto_sign_verify_detached(sig.data(), message, size, key.key.data()) == 0;
}

// The last two steps, once the signed message (the data or its digest) is at hand.
Result<std::string> check_signatures(const PublicKey& key, const Signature& signature,
                                     const std::uint8_t* message, std::size_t size) {
  if (!verify_detached(key, signature.signature, message, size)) return fail(kVerificationFailed);
  // The global signature covers the raw signature bytes followed directly by the trusted comment,
  // without its prefix. This ties the comment to this one signature, so it is returned only after
  // both checks pass. The untrusted comment is covered by neither.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!verify_detached(key, signature.global_signature, global.data(), global.size())) {
    return fail(kVerificationFailed);
  }
  return signature.trusted_comment;
}

// Everything that can be refused before the data is looked at.
Result<void> check_header(const PublicKey& key, const Signature& signature) {
  // The id only tells which key was meant and allows a clearer message; the proof comes from the
  // signature checks.
  if (signature.key_id != key.key_id) return fail(kDifferentKey);
  // The optimised hash and signature code is only chosen by sodium_init().
  if (sodium_init() < 0) return fail(kVerificationFailed);
  return {};
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view text) {
  auto rest = text;
  if (!comment_line(rest, kUntrustedCommentPrefix)) return fail(kInvalidEncoding);
  const auto record = fixed_line<kKeyRecordSize>(rest);
  if (!record || !only_blank_lines(rest)) return fail(kInvalidEncoding);
  // Keys carry this tag whichever way the data is signed, so the same key serves both algorithms.
  if (slice<kAlgorithmSize>(*record, 0) != kLegacyTag) return fail(kUnsupportedAlgorithm);
  return PublicKey{
      .key_id = slice<kKeyIdSize>(*record, kAlgorithmSize),
      .key = slice<kPublicKeySize>(*record, kAlgorithmSize + kKeyIdSize),
  };
}

Result<PublicKey> read_public_key_base64(std::string_view text) {
  auto decoded = decode_text(text);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return read_public_key(*decoded);
}

// Each helper advances `rest`, so the calls must follow the order of the lines: untrusted comment,
// signature record, trusted comment, global signature.
Result<Signature> read_signature(std::string_view text) {
  auto rest = text;
  const auto untrusted = comment_line(rest, kUntrustedCommentPrefix);
  if (!untrusted) return fail(kInvalidEncoding);
  const auto record = fixed_line<kSignatureRecordSize>(rest);
  if (!record) return fail(kInvalidEncoding);
  const auto trusted = comment_line(rest, kTrustedCommentPrefix);
  if (!trusted) return fail(kInvalidEncoding);
  const auto global = fixed_line<kSignatureSize>(rest);
  if (!global || !only_blank_lines(rest)) return fail(kInvalidEncoding);

  Signature out;
  // The tag is judged only after the whole layout has passed, so a malformed text reports bad
  // encoding even if its tag is unknown too.
  const auto tag = slice<kAlgorithmSize>(*record, 0);
  if (tag == kLegacyTag) {
    out.algorithm = Algorithm::legacy;
  } else if (tag == kPrehashedTag) {
    out.algorithm = Algorithm::prehashed;
  } else {
    return fail(kUnexpectedAlgorithm);
  }
  out.key_id = slice<kKeyIdSize>(*record, kAlgorithmSize);
  out.signature = slice<kSignatureSize>(*record, kAlgorithmSize + kKeyIdSize);
  out.untrusted_comment = *untrusted;
  out.trusted_comment = *trusted;
  out.global_signature = *global;
  return out;
}

Result<Signature> read_signature_base64(std::string_view text) {
  auto decoded = decode_text(text);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return read_signature(*decoded);
}

// Writes the bytes last to first, as a little-endian number is read, with two digits each so that
// leading zeros stay. An id beginning 01 02 therefore ends in "0201".
std::string format_key_id(const KeyId& id) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * id.size());
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kDigits[*it >> 4];
    out += kDigits[*it & 0xf];
  }
  return out;
}

Result<std::string> verify(const PublicKey& key, const Signature& signature,
                           std::span<const std::uint8_t> data) {
  if (auto ok = check_header(key, signature); !ok) return std::unexpected(std::move(ok.error()));
  if (signature.algorithm == Algorithm::legacy) {
    return check_signatures(key, signature, data.data(), data.size());
  }
  std::array<std::uint8_t, kPrehashSize> digest;
  // The null key makes this a plain unkeyed hash. BLAKE2b mixes the output length into its result,
  // so another digest size would give unrelated bytes, not a prefix.
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  return check_signatures(key, signature, digest.data(), digest.size());
}

Result<std::string> verify(const PublicKey& key, const Signature& signature,
                           std::string_view data) {
  return verify(key, signature,
                std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Holds its own key and signature, so the caller's may go away after start(). The signature's
// algorithm decides whether `hash` or `data` is in use.
struct Verifier::State {
  PublicKey key;
  Signature signature;
  crypto_generichash_state hash;   // pre-hashed mode
  std::vector<std::uint8_t> data;  // legacy mode
};

Verifier::Verifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A moved-from verifier has a null state and must not be updated or finished.
Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;
Verifier::~Verifier() = default;

Result<Verifier> Verifier::start(const PublicKey& key, const Signature& signature) {
  if (auto ok = check_header(key, signature); !ok) return std::unexpected(std::move(ok.error()));
  auto state =
      std::make_unique<State>(State{.key = key, .signature = signature, .hash = {}, .data = {}});
  // This comes after check_header, which has already run sodium_init().
  if (signature.algorithm == Algorithm::prehashed) {
    crypto_generichash_init(&state->hash, nullptr, 0, kPrehashSize);
  }
  return Verifier(std::move(state));
}

// Only saves reallocations: it sets no limit on the data, and does nothing in pre-hashed mode.
void Verifier::reserve(std::size_t total) {
  if (state_->signature.algorithm == Algorithm::legacy) state_->data.reserve(total);
}

// Chunks must arrive in order, but where they are split doesn't matter: "ab" then "c" equals
// "abc". Legacy mode keeps everything in memory because its check needs the whole message in one
// piece.
void Verifier::update(std::span<const std::uint8_t> chunk) {
  if (state_->signature.algorithm == Algorithm::legacy) {
    state_->data.insert(state_->data.end(), chunk.begin(), chunk.end());
  } else {
    crypto_generichash_update(&state_->hash, chunk.data(), chunk.size());
  }
}

// Judges all chunks given so far and changes nothing, so it can be called again, also after
// further updates.
Result<std::string> Verifier::finish() const {
  const auto& s = *state_;
  if (s.signature.algorithm == Algorithm::legacy) {
    return check_signatures(s.key, s.signature, s.data.data(), s.data.size());
  }
  auto hash = s.hash;  // final() consumes the state; the copy keeps this verifier usable
  std::array<std::uint8_t, kPrehashSize> digest;
  crypto_generichash_final(&hash, digest.data(), digest.size());
  return check_signatures(s.key, s.signature, digest.data(), digest.size());
}

}  // namespace zentik::minisign
