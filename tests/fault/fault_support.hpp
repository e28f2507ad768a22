// What the fault tests share: releases signed in the process with a key of their own, the update
// configuration of a Linux AppImage build at version 0.1.1, and the seeded randomness whose seed
// a failing test prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/minisign_sign.hpp"
#include "src/update/config.hpp"

namespace zentik::fault {

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A release signer: the key pair lives only as long as the object.
class Signer {
 public:
  // The form the program's configuration holds: base64 of the public-key file's text.
  [[nodiscard]] std::string pubkey() const {
    return base64::encode(minisign::write_public_key(key_.public_key()));
  }
  // The form a manifest carries: base64 of the signature file's text.
  [[nodiscard]] std::string sign(std::string_view package, std::string_view trusted_comment) const {
    auto signature = minisign::sign(key_, bytes_of(package), trusted_comment);
    EXPECT_TRUE(signature) << signature.error().message;
    return signature ? base64::encode(minisign::write_signature(*signature)) : std::string();
  }

 private:
  minisign::SecretKey key_ = minisign::generate_key();
};

// A release for the Linux AppImage build, in the platform-map form.
inline std::string manifest(std::string_view version, std::string_view url,
                            std::string_view signature) {
  const json::Value value = {
      {"version", version},
      {"platforms", {{"linux-x86_64-appimage", {{"url", url}, {"signature", signature}}}}}};
  return json::to_compact_string(value);
}

// A package that passes for an AppImage (ELF, then "AI" 02 at offset 8), `size` bytes long, its
// contents telling `version` apart.
inline std::string appimage_package(std::string_view version, std::size_t size) {
  std::string package(
      "\x7F"
      "ELF\x02\x01\x01\x00"
      "AI\x02",
      11);
  package += " release ";
  package += version;
  while (package.size() < size) package += static_cast<char>('a' + package.size() % 23);
  package.resize(std::max(size, package.size()));
  return package;
}

inline update::UpdateConfig update_config(const Signer& signer, std::string manifest_url) {
  update::UpdateConfig config;
  config.manifest_url = std::move(manifest_url);
  config.settings.current_version = "0.1.1";
  config.settings.pubkey = signer.pubkey();
  config.settings.platform = {.target = "linux", .arch = "x86_64", .installer_kind = "appimage"};
  config.settings.installer.program_args = {"--autostart"};
  return config;
}

// ZENTIK_FAULT_SEED when set, else a fresh one; a test names it in its failures.
inline std::uint64_t fault_seed() {
  if (const char* given = std::getenv("ZENTIK_FAULT_SEED"); given != nullptr && *given != '\0') {
    return std::strtoull(given, nullptr, 10);
  }
  return std::random_device{}();
}

}  // namespace zentik::fault
