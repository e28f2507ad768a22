/*
 * Checks what verify() accepts and which message it gives when it refuses a package. Each case
 * builds an update with update(), varies the key, the bytes, the signed version or an encoding,
 * and reads the result through outcome(), which is "ok" or the error text. Two key pairs and one
 * package are made once for the suite and shared by the tests, which alter only copies of the
 * package.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "base/base64.hpp"
#include "src/updater/client.hpp"
#include "tests/support/required_tool.hpp"
#include "tests/unit/update/update_test_support.hpp"
// linux/ or win32/, by platform
#include "test_signer.hpp"

namespace zentik::updater {
namespace {

using update_test::TempDir;
using update_test::TestSigner;

constexpr std::string_view kVerificationFailed = "The signature verification failed";
constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
constexpr std::string_view kSignatureNotText =
    "The signature could not be decoded: it must be the base64-encoded content of the signature "
    "file produced when the release was signed";

// The version from the trusted comment comes first, the one from the manifest second; swapping
// them would change the expected message.
std::string mismatch(std::string_view signed_for, std::string_view announced) {
  return "The update was signed for version " + std::string(signed_for) +
         " but the update endpoint announced version " + std::string(announced) +
         ". The endpoint response may have been tampered with to force installing a different "
         "release.";
}

// Keys and packages for the whole suite; signatures are made by the real minisign tool (under
// Wine, by the project's own signer: win32/test_signer.hpp).
class Verify : public testing::Test {
 protected:
  static inline std::unique_ptr<TempDir> dir;
  static inline std::unique_ptr<TestSigner> signer;
  static inline std::unique_ptr<TestSigner> other;
  static inline std::string unavailable;
  static inline std::string package;

  static void SetUpTestSuite() {
    dir = std::make_unique<TempDir>();
    std::filesystem::create_directories(*dir / "a");
    std::filesystem::create_directories(*dir / "b");
    signer = TestSigner::create(*dir / "a", unavailable);
    // Tried only after the first succeeded, so `unavailable` keeps the reason of the first
    // failure.
    if (signer) other = TestSigner::create(*dir / "b", unavailable);
    // The generator's output is fixed by the standard, so a constant seed gives the same package
    // on every run and platform.
    std::mt19937 gen(7);
    package.resize(70'000);
    for (auto& c : package) c = static_cast<char>(gen());
  }
  static void TearDownTestSuite() {
    // Both signers were created in subdirectories of `dir`, so they are released before it.
    signer.reset();
    other.reset();
    dir.reset();
  }
  void SetUp() override {
    if (!signer || !other) ZENTIK_NEEDS_TOOL("minisign", unavailable);
  }

  // Leaves `require_signed_version` at its default, which accepts signatures without a version
  // field.
  static AvailableUpdate update(std::string version, std::string signature) {
    AvailableUpdate u;
    u.current_version = "0.1.1";
    u.version = std::move(version);
    u.signature = std::move(signature);
    u.pubkey = signer->pubkey();
    return u;
  }

  // The default argument is evaluated at each call, so it sees the package that SetUpTestSuite has
  // filled by then.
  static std::string outcome(const AvailableUpdate& u, std::string_view data = package) {
    const auto r = verify(u, update_test::bytes_of(data));
    return r ? "ok" : r.error().message;
  }
};

TEST_F(Verify, AcceptsToolSignaturesInBothModes) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "pre-hashed");
    EXPECT_EQ(outcome(update("1.4.0", signer->sign(package, "timestamp:1\tversion:1.4.0", legacy))),
              "ok");
  }
  // An empty package is a package too.
  EXPECT_EQ(outcome(update("1.4.0", signer->sign("", "version:1.4.0")), ""), "ok");
}

TEST_F(Verify, RefusesAnotherKeyAndOtherBytes) {
  // The signature is valid in itself, but its key id is not ours, which gives a message of its own
  // rather than a failed verification.
  EXPECT_EQ(outcome(update("1.4.0", other->sign(package, "version:1.4.0"))), kDifferentKey);

  std::string altered = package;
  // One flipped bit in the middle leaves the length unchanged; the appended "x" below covers a
  // change of length.
  altered[12'345] ^= 0x40;
  EXPECT_EQ(outcome(update("1.4.0", signer->sign(package, "version:1.4.0")), altered),
            kVerificationFailed);
  EXPECT_EQ(outcome(update("1.4.0", signer->sign(package, "version:1.4.0", true)), altered),
            kVerificationFailed);
  EXPECT_EQ(outcome(update("1.4.0", signer->sign(package, "version:1.4.0")), package + "x"),
            kVerificationFailed);

  // The other key's file in place of ours: the key id no longer matches.
  auto swapped = update("1.4.0", signer->sign(package, "version:1.4.0"));
  swapped.pubkey = other->pubkey();
  EXPECT_EQ(outcome(swapped), kDifferentKey);
}

TEST_F(Verify, RefusesAnAlteredTrustedComment) {
  // Changing the trusted comment breaks the global signature, so the version field cannot be
  // edited to match another manifest.
  auto text = signer->signature_file(package, "timestamp:1\tversion:1.3.0");
  // 13 is the length of `version:1.3.0`, and the replacement is equally long. The signature over
  // the package still fits, so only the one covering the comment can refuse it.
  text.replace(text.find("version:1.3.0"), 13, "version:1.4.0");
  EXPECT_EQ(outcome(update("1.4.0", base64::encode(text))), kVerificationFailed);
}

TEST_F(Verify, ChecksTheSignedVersion) {
  const struct {
    std::string trusted_comment;
    std::string announced;
    std::string expected;
  } cases[] = {
      {"timestamp:1\tfile:app.exe\tversion:1.4.0", "1.4.0", "ok"},
      {"version:v1.4.0", "1.4.0", "ok"},
      {"version:vv1.4.0+b7", "1.4.0+b7", "ok"},
      {"timestamp:1\tversion:1.3.0", "1.4.0", mismatch("1.3.0", "1.4.0")},
      // Build metadata counts here, unlike in precedence.
      {"version:1.4.0+b6", "1.4.0+b7", mismatch("1.4.0+b6", "1.4.0+b7")},
      {"version:1.4.0", "1.4.0-rc.1", mismatch("1.4.0", "1.4.0-rc.1")},
      // The first version field counts, and its value is taken as it stands.
      {"version:1.3.0\tversion:1.4.0", "1.4.0", mismatch("1.3.0", "1.4.0")},
      {"version: 1.4.0", "1.4.0", mismatch(" 1.4.0", "1.4.0")},
      {"version:", "1.4.0", mismatch("", "1.4.0")},
      // Without a version field nothing ties the package to a release; this build accepts it.
      {"timestamp:1715000000\tfile:app.exe", "1.4.0", "ok"},
      {"Version:1.3.0\tthe version:1.3.0", "1.4.0", "ok"},
  };
  // Leading `v` letters are dropped before comparing, but a space is kept and so causes a
  // mismatch. In the last row neither text is a version field: the name is case-sensitive and has
  // to stand at the start of a tab-separated field.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trusted_comment);
    EXPECT_EQ(outcome(update(c.announced, signer->sign(package, c.trusted_comment))), c.expected);
  }
}

TEST_F(Verify, RequiresAVersionFieldOnlyWhenConfigured) {
  auto u = update("1.4.0", signer->sign(package, "timestamp:1\tfile:app.exe"));
  EXPECT_EQ(outcome(u), "ok");
  // The signature is the one just accepted; only the flag differs.
  u.require_signed_version = true;
  EXPECT_EQ(outcome(u),
            "The update signature does not specify the version it was signed for, which "
            "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
            "`requireSignedVersion`.");
  u.signature = signer->sign(package, "version:1.4.0");
  EXPECT_EQ(outcome(u), "ok");
}

TEST_F(Verify, RefusesSignatureAndKeyTextsThatDoNotDecode) {
  const auto good = signer->sign(package, "version:1.4.0");
  // Offset 3 is the space after "not".
  EXPECT_EQ(outcome(update("1.4.0", "not base64!")), "Invalid symbol or padding at offset 3");
  // Valid base64, but the byte 0xff never occurs in UTF-8, so the content is refused as text
  // before it is parsed.
  EXPECT_EQ(outcome(update("1.4.0", base64::encode("\xff\xfe untrusted comment"))),
            kSignatureNotText);
  // Decodes to proper text that lacks the structure of a signature file, so the failure comes one
  // stage later.
  EXPECT_EQ(outcome(update("1.4.0", base64::encode("just text\n"))),
            "Invalid encoding in minisign data");
  // The signature file itself instead of its base64.
  EXPECT_EQ(outcome(update("1.4.0", signer->signature_file(package, "version:1.4.0"))),
            "Invalid symbol or padding at offset 9");

  auto u = update("1.4.0", good);
  u.pubkey = "";
  EXPECT_EQ(outcome(u), "Invalid encoding in minisign data");
  // These two bytes are an overlong form that UTF-8 forbids, so the key fails at the text stage.
  u.pubkey = base64::encode("\xc0\xaf");
  EXPECT_EQ(outcome(u),
            "The public key could not be decoded: it must be the base64-encoded content of a "
            "minisign public-key file");
  // The key file as it is, without the base64 around it. It begins with "untrusted comment", and
  // the space after the nine letters is the symbol at offset 9.
  u.pubkey = update_test::read_text(signer->public_key_file());
  EXPECT_EQ(outcome(u), "Invalid symbol or padding at offset 9");
}

}  // namespace
}  // namespace zentik::updater
