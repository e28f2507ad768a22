/*
 * Decides whether a manifest offers an update and gathers what is needed to download, check and
 * install it. The version is compared first and the package entry picked after that. The result is
 * an error for unreadable input or no matching platform, an empty optional when nothing newer is
 * offered, and an AvailableUpdate otherwise.
 */
#include <utility>

#include "src/updater/client.hpp"
#include "src/updater/manifest.hpp"

namespace zentik::updater {
namespace {

// `["windows-x86_64-nsis", "windows-x86_64"]`
std::string quoted_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (const auto& key : keys) {
    if (out.size() > 1) out += ", ";
    out += '"' + key + '"';
  }
  return out + "]";
}

}  // namespace

Result<std::optional<AvailableUpdate>> select(const Settings& settings, json::Node node) {
  auto manifest = read_manifest(node);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto current = semver::parse(settings.current_version);
  if (!current) return std::unexpected(std::move(current.error()));
  // Precedence with build metadata as the last tie-break: only a strictly newer release counts.
  if (!(manifest->version > *current)) return std::nullopt;

  // Reached only for a newer release, so a manifest that lacks this platform is no error while the
  // program is up to date.
  const auto keys =
      settings.platform_keys.empty() ? platform_keys(settings.platform) : settings.platform_keys;
  std::string target;
  PlatformEntry entry;
  if (manifest->platforms) {
    for (const auto& key : keys) {
      if (const auto it = manifest->platforms->find(key); it != manifest->platforms->end()) {
        target = key;
        entry = it->second;
        break;
      }
    }
    // An empty `target` stands for no match, so the keys themselves must not be empty strings.
    if (target.empty()) {
      return fail("None of the fallback platforms `" + quoted_list(keys) +
                  "` were found in the response `platforms` object");
    }
  } else {
    // One package for every platform: the build's own name stands as the target.
    target = keys.empty() ? std::string() : keys.front();
    // read_manifest sets `single` whenever it leaves `platforms` unset, so it can be dereferenced
    // without a test.
    entry = *manifest->single;
  }

  return AvailableUpdate{
      .current_version = settings.current_version,
      .version = semver::to_string(manifest->version),
      .notes = std::move(manifest->notes),
      .date = manifest->pub_date,
      .target = std::move(target),
      .download_url = std::move(entry.url),
      .signature = std::move(entry.signature),
      .raw_manifest = node.value(),
      .installer = settings.installer,
      .pubkey = settings.pubkey,
      .require_signed_version = settings.require_signed_version,
  };
}

}  // namespace zentik::updater
