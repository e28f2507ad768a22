#include "src/update/update_loop.hpp"

#include <string>
#include <utility>

#include "src/update/kept_update.hpp"
#include "src/updater/client.hpp"

namespace zentik::update {

Result<CheckOutcome> check_and_download(const UpdateConfig& config, const LoopHost& host,
                                        PendingUpdate& pending, const Report& report) {
  auto client = updater::UpdateClient::build(config.settings, {config.manifest_url});
  if (!client) return std::unexpected(std::move(client.error()));
  auto update = client->check();
  if (!update) return std::unexpected(std::move(update.error()));
  if (!*update) return CheckOutcome::nothing_downloaded;

  auto package = client->download(**update);
  if (!package) return std::unexpected(std::move(package.error()));
  if (auto verified = updater::verify(**update, *package); !verified) {
    return std::unexpected(std::move(verified.error()));
  }

  if (const auto cache_dir = host.cache_dir()) {
    if (auto kept = keep_update(kept_update_dir(*cache_dir), **update, *package); !kept) {
      report(std::string(kCouldNotKeep) + kept.error().message);
    }
  }
  pending.store(std::move(**update), std::move(*package));
  return CheckOutcome::downloaded;
}

void run_update_loop(const UpdateConfig& config, LoopHost& host, PendingUpdate& pending,
                     const Report& report) {
  if (!host.sleep(kFirstCheckDelay)) return;
  for (;;) {
    // A stalled transfer is given up by the HTTP client's stall guard and counts as a failed
    // round like any other, so one bad connection never ends the loop.
    auto outcome = check_and_download(config, host, pending, report);
    if (!outcome) {
      report(std::string(kCheckFailed) + outcome.error().message);
    } else if (*outcome == CheckOutcome::downloaded) {
      host.relabel_quit_item();
      return;
    }
    if (!host.sleep(kCheckInterval)) return;
  }
}

}  // namespace zentik::update
