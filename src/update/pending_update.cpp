/*
 * Passes a downloaded update from the update loop to the quit through one slot. gate_ orders
 * keep_and_store against close: whichever takes it first finishes before the other starts, so the
 * quit sees either a kept and stored update or none.
 */
#include "src/update/pending_update.hpp"

#include <string>

#include "src/update/kept_update.hpp"
#include "src/updater/client.hpp"

namespace zentik::update {

void PendingUpdate::store(updater::AvailableUpdate update, std::vector<std::uint8_t> package) {
  Content content(std::move(update), std::move(package));
  // The pair is built before locking, so mutex_ is held only for the move into the slot.
  const std::lock_guard lock(mutex_);
  content_ = std::move(content);
}

std::optional<PendingUpdate::Content> PendingUpdate::take() {
  std::optional<Content> content;
  {
    const std::lock_guard lock(mutex_);
    content.swap(content_);
  }
  return content;
}

bool PendingUpdate::keep_and_store(updater::AvailableUpdate update,
                                   std::vector<std::uint8_t> package, const Keep& keep) {
  const std::lock_guard gate(gate_);
  if (closed_) return false;
  // keep only borrows the update and package, so it must run before store moves them away.
  if (keep) keep(update, package);
  store(std::move(update), std::move(package));
  return true;
}

std::optional<PendingUpdate::Content> PendingUpdate::close() {
  const std::lock_guard gate(gate_);
  closed_ = true;
  return take();
}

void install_pending_update(PendingUpdate& pending,
                            const std::optional<std::filesystem::path>& cache_dir,
                            const updater::HandoffEnvironment& environment, const Report& report) {
  auto content = pending.close();
  if (!content) return;
  auto& [update, package] = *content;
  // close has already waited for a copy being written, so none can reappear after this removal.
  if (cache_dir) remove_kept_update(kept_update_dir(*cache_dir));

  // Checked again right before it runs: the bytes have sat in memory since the download.
  auto installed = updater::verify(update, package);
  if (installed) installed = updater::hand_off(update, package, environment);
  if (!installed) report(std::string(kCouldNotInstall) + installed.error().message);
}

}  // namespace zentik::update
