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
  const std::stop_token stop = host.stop_token();
  auto update = client->check(stop);
  if (!update) return std::unexpected(std::move(update.error()));
  if (!*update) return CheckOutcome::nothing_downloaded;

  auto package = client->download(**update, stop);
  if (!package) return std::unexpected(std::move(package.error()));
  if (auto verified = updater::verify(**update, *package); !verified) {
    return std::unexpected(std::move(verified.error()));
  }

  const auto cache_dir = host.cache_dir();
  const bool stored = pending.keep_and_store(
      std::move(**update), std::move(*package),
      [&](const updater::AvailableUpdate& kept_update, std::span<const std::uint8_t> bytes) {
        if (!cache_dir) return;
        if (auto kept = keep_update(kept_update_dir(*cache_dir), kept_update, bytes); !kept) {
          report(std::string(kCouldNotKeep) + kept.error().message);
        }
      });
  return stored ? CheckOutcome::downloaded : CheckOutcome::nothing_downloaded;
}

void run_update_loop(const UpdateConfig& config, LoopHost& host, PendingUpdate& pending,
                     const Report& report) {
  if (!host.sleep(kFirstCheckDelay)) return;
  for (;;) {
    // A stalled transfer is given up by the HTTP client's stall guard and counts as a failed
    // round like any other, so one bad connection never ends the loop.
    auto outcome = check_and_download(config, host, pending, report);
    // A round the quit cut short is no failure to tell of, and nothing comes after it.
    if (host.stop_token().stop_requested()) return;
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
