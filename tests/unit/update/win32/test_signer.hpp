// Keys and signatures for the update tests under Wine, where the minisign tool does not run: the
// project's own signer (base/minisign_sign, which zentik-release uses, and whose output the Linux
// build checks against the tool in both directions). The same interface as linux/test_signer.hpp.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/minisign_sign.hpp"
#include "tests/unit/update/update_test_support.hpp"

namespace zentik::update_test {

class LibrarySigner {
 public:
  static std::unique_ptr<LibrarySigner> create(const fs::path& dir, std::string& why) {
    auto signer = std::unique_ptr<LibrarySigner>(new LibrarySigner(dir, minisign::generate_key()));
    write_text(signer->public_key_file(), minisign::write_public_key(signer->key_.public_key()));
    write_text(signer->secret_key_file(), minisign::write_secret_key(signer->key_));
    if (read_text(signer->public_key_file()).empty()) {
      why = "cannot write the key files in " + dir.string();
      return nullptr;
    }
    return signer;
  }

  [[nodiscard]] fs::path public_key_file() const { return dir_ / "key.pub"; }
  [[nodiscard]] fs::path secret_key_file() const { return dir_ / "key.key"; }
  [[nodiscard]] std::string pubkey() const { return base64::encode(read_text(public_key_file())); }

  // The .minisig text for `data`, in pre-hashed mode unless `legacy`. Without a trusted comment,
  // the one the tool would make up.
  [[nodiscard]] std::string signature_file(std::string_view data, std::string_view trusted_comment,
                                           bool legacy = false) {
    const std::string comment =
        trusted_comment.empty() ? "timestamp:0\tfile:data" : std::string(trusted_comment);
    auto signature =
        minisign::sign(key_, bytes_of(data), comment,
                       legacy ? minisign::Algorithm::legacy : minisign::Algorithm::prehashed);
    EXPECT_TRUE(signature) << (signature ? "" : signature.error().message);
    return signature ? minisign::write_signature(*signature) : std::string();
  }

  [[nodiscard]] std::string sign(std::string_view data, std::string_view trusted_comment,
                                 bool legacy = false) {
    return base64::encode(signature_file(data, trusted_comment, legacy));
  }

 private:
  LibrarySigner(fs::path dir, minisign::SecretKey key)
      : dir_(std::move(dir)), key_(std::move(key)) {}

  fs::path dir_;
  minisign::SecretKey key_;
};

using TestSigner = LibrarySigner;

}  // namespace zentik::update_test
