// The update manifest reader and the release decision. Invariants: a manifest that reads reads
// the same after the round trip the kept update makes (compact text on disk, read again at the
// next start), and the decision on it is the same both times; an offered release is strictly
// newer than the running version and comes from a platform key this build tries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "base/semver.hpp"
#include "fuzz/check.hpp"
#include "src/updater/client.hpp"
#include "src/updater/manifest.hpp"

using zentik::fuzz::require;
namespace json = zentik::json;
namespace semver = zentik::semver;
namespace updater = zentik::updater;

namespace {

const updater::Settings& settings() {
  static const updater::Settings s = [] {
    updater::Settings out;
    out.current_version = "0.1.1";
    out.platform = {.target = "windows", .arch = "x86_64", .installer_kind = "nsis"};
    return out;
  }();
  return s;
}

bool same_update(const updater::AvailableUpdate& a, const updater::AvailableUpdate& b) {
  return a.version == b.version && a.notes == b.notes && a.date == b.date && a.target == b.target &&
         a.download_url == b.download_url && a.signature == b.signature &&
         a.raw_manifest == b.raw_manifest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = json::parse_document(text);
  if (!document) return 0;
  const auto manifest = updater::read_manifest(document->root());
  const auto decision = updater::select(settings(), document->root());
  require(manifest.has_value() == decision.has_value() ||
              (manifest && !decision && decision.error().message.starts_with("None of the")),
          "select fails only where reading fails, or on the platform keys");
  if (!manifest) return 0;

  const auto version_text = semver::to_string(manifest->version);
  require(semver::parse(version_text) == manifest->version, "the version's text reads back");

  auto kept = json::parse_document(json::to_compact_string(document->value()));
  require(kept.has_value(), "compact text of a parsed value parses");
  const auto again = updater::read_manifest(kept->root());
  require(again.has_value() && *again == *manifest, "the kept manifest reads the same");
  const auto decision_again = updater::select(settings(), kept->root());
  require(decision.has_value() == decision_again.has_value(), "the kept manifest decides alike");
  if (!decision) {
    require(decision.error() == decision_again.error(), "the same refusal");
    return 0;
  }
  require(decision->has_value() == decision_again->has_value(), "the same offer");
  if (!*decision) {
    require(manifest->version <= *semver::parse("0.1.1"), "nothing offered only when not newer");
    return 0;
  }
  const auto& update = **decision;
  require(same_update(update, **decision_again), "the same update");
  require(*semver::parse(update.version) > *semver::parse("0.1.1"), "an offer is newer");
  const auto keys = updater::platform_keys(settings().platform);
  require(std::ranges::find(keys, update.target) != keys.end(), "the target is one of our keys");
  require(update.raw_manifest == document->value(), "the raw manifest is what was read");
  return 0;
}
