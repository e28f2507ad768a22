// The Linux release: the maker's static APT repository (pool/ and dists/stable), which the Debian
// package's source names, made by Debian's apt-ftparchive and signed by gpg with the maker's
// OpenPGP key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "tools/zentik-release/options.hpp"

namespace zentik::release {

// The maker's OpenPGP key as gpg knows it: an ID, fingerprint or user ID, in the default home or
// in `home`.
struct AptSigner {
  std::string key;
  std::optional<std::filesystem::path> home;
};

struct PublishedPackage {
  std::string name;
  std::string version;
  std::string pool_path;  // relative to the repository, as the index names it
};

// Adds the `packages` (.deb files for amd64) to the pool of `repository` (made when missing),
// then writes its index again from everything in the pool, so earlier versions stay installable:
// dists/stable/main/binary-amd64/Packages(.gz), and Release signed as InRelease and Release.gpg.
// The new dists/ replaces the old one only when it is complete and its signature checks with
// the signer's public key alone. A version already in the pool with other contents is refused:
// a published package never changes.
[[nodiscard]] Result<std::vector<PublishedPackage>> publish_apt(
    const std::filesystem::path& repository, const std::vector<std::filesystem::path>& packages,
    const AptSigner& signer);

inline const std::vector<OptionSpec> kLinuxOptions = {{"repository"}, {"gpg-key"}, {"gnupg-home"}};

// zentik-release linux --repository DIR --gpg-key KEY [--gnupg-home DIR] PACKAGE.deb...
[[nodiscard]] Result<int> linux_release(const Options& options);

}  // namespace zentik::release
