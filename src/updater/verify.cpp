/*
 * Checks a downloaded package against its minisign signature and, where the signature names a
 * version, against the announced release. verify decodes the public key and the signature, then
 * has minisign check the package. The trusted comment is read only after that check has passed,
 * because until then its text proves nothing. The first step that fails returns its error, and
 * success is an empty result.
 */
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "base/minisign.hpp"
#include "base/semver.hpp"
#include "src/updater/client.hpp"

namespace zentik::updater {
namespace {

constexpr std::string_view kKeyNotText =
    "The public key could not be decoded: it must be the base64-encoded content of a minisign "
    "public-key file";
constexpr std::string_view kSignatureNotText =
    "The signature could not be decoded: it must be the base64-encoded content of the signature "
    "file produced when the release was signed";
constexpr std::string_view kVersionField = "version:";

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_utf8(std::string_view text) {
  // The lead byte sets the sequence length and, for E0, ED, F0 and F4, a narrower range for the
  // second byte. E0 80 80 is refused as overlong because 80 is below A0; ED A0 80 would be the
  // surrogate U+D800 and is above 9F. Two-byte leads start at C2, since C0 and C1 could only begin
  // overlong forms.
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Text that stops inside a sequence is refused before the missing bytes are read. `i` never
    // passes the size, so the subtraction cannot wrap.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// `not_text` is the message for input that decodes but is not UTF-8; a base64 error keeps its own
// message.
Result<std::string> decode_text(std::string_view base64_text, std::string_view not_text) {
  auto bytes = base64::decode(base64_text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string text(bytes->begin(), bytes->end());
  if (!is_utf8(text)) return fail(std::string(not_text));
  return text;
}

// The value of the first tab-separated field of the trusted comment that starts with "version:".
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  // For "timestamp:1", a tab and "version:1.2.0", the first round drops the timestamp and the
  // second returns "1.2.0". The result is a view into the comment, which has to outlive it.
  for (;;) {
    const auto tab = trusted_comment.find('\t');
    // Without a further tab this takes the whole rest, so the last field is still tested before
    // the loop gives up.
    const auto field = trusted_comment.substr(0, tab);
    if (field.starts_with(kVersionField)) return field.substr(kVersionField.size());
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

// Parsed versions are compared when both sides parse, so "v1.2.0" matches "1.2.0"; otherwise the
// texts must be identical.
bool same_version(std::string_view signed_for, std::string_view announced) {
  const auto a = semver::parse(semver::strip_v_prefix(signed_for));
  const auto b = semver::parse(semver::strip_v_prefix(announced));
  if (a && b) return *a == *b;
  return signed_for == announced;
}

}  // namespace

Result<void> verify(const AvailableUpdate& update, std::span<const std::uint8_t> package) {
  auto key_text = decode_text(update.pubkey, kKeyNotText);
  if (!key_text) return std::unexpected(std::move(key_text.error()));
  auto key = minisign::read_public_key(*key_text);
  if (!key) return std::unexpected(std::move(key.error()));

  auto signature_text = decode_text(update.signature, kSignatureNotText);
  if (!signature_text) return std::unexpected(std::move(signature_text.error()));
  auto signature = minisign::read_signature(*signature_text);
  if (!signature) return std::unexpected(std::move(signature.error()));

  auto trusted_comment = minisign::verify(*key, *signature, package);
  if (!trusted_comment) return std::unexpected(std::move(trusted_comment.error()));

  // The signature covers the trusted comment, so a version named there ties the package to the
  // release it was made for: a manifest cannot pass an older signed package off as a new one.
  const auto signed_for = signed_version(*trusted_comment);
  if (!signed_for) {
    if (!update.require_signed_version) return {};
    return fail(
        "The update signature does not specify the version it was signed for, which "
        "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
        "`requireSignedVersion`.");
  }
  if (same_version(*signed_for, update.version)) return {};
  return fail("The update was signed for version " + std::string(*signed_for) +
              " but the update endpoint announced version " + update.version +
              ". The endpoint response may have been tampered with to force installing a "
              "different release.");
}

}  // namespace zentik::updater
