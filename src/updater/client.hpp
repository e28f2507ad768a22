// The update client: asks the update server whether a newer release exists, decides whether it
// applies to this build, downloads its package and checks the package's signature.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/url/url.hpp"
#include "src/updater/available_update.hpp"
#include "src/updater/settings.hpp"

namespace zentik::updater {

class UpdateClient {
 public:
  // Every endpoint must be an https URL: "The configured updater endpoint must use a secure
  // protocol like `https`."; an empty list is "Updater does not have any endpoints set.". The
  // public key is not looked at here (verify() does), but the running version must parse.
  [[nodiscard]] static Result<UpdateClient> build(Settings settings,
                                                  const std::vector<std::string>& endpoints);

  // One GET per endpoint in order, until one answers with a manifest that reads. Nothing when
  // there is no newer release (also for a 204 answer), else the release for this build. A stop
  // request ends the request in flight at once, with an error.
  [[nodiscard]] Result<std::optional<AvailableUpdate>> check(std::stop_token stop = {}) const;

  // The package, whole, into memory. A status outside 200-299 is
  // "`Download request failed with status: 404 Not Found`".
  [[nodiscard]] Result<std::vector<std::uint8_t>> download(const AvailableUpdate& update,
                                                           std::stop_token stop = {}) const;

  [[nodiscard]] const Settings& settings() const { return settings_; }

 private:
  UpdateClient(Settings settings, std::vector<url::Url> endpoints)
      : settings_(std::move(settings)), endpoints_(std::move(endpoints)) {}

  Settings settings_;
  std::vector<url::Url> endpoints_;
};

// The decision on a manifest (the check's last step; the kept update at start runs it alone):
// nothing unless the release is strictly newer than the running version, else the release with
// the first platform key the manifest has. `manifest` should be the root of a json::Document so
// that keys written twice are noticed; its value becomes the update's raw manifest.
[[nodiscard]] Result<std::optional<AvailableUpdate>> select(const Settings& settings,
                                                            json::Node manifest);

// Checks the complete package against the update's signature and the configured public key,
// then that the signature was made for the announced version when it names one.
[[nodiscard]] Result<void> verify(const AvailableUpdate& update,
                                  std::span<const std::uint8_t> package);

namespace detail {

// The endpoint with its placeholders ({{current_version}}, {{target}}, {{arch}},
// {{bundle_type}}, written plainly or percent-encoded) filled in.
[[nodiscard]] Result<url::Url> substitute(const url::Url& endpoint, const Settings& settings);

}  // namespace detail

}  // namespace zentik::updater
