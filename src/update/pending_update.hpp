// The downloaded update waiting for the user to quit: filled once by the update loop, emptied by
// the tray's quit action, which installs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "src/update/report.hpp"
#include "src/updater/available_update.hpp"
#include "src/updater/handoff.hpp"

namespace zentik::update {

class PendingUpdate {
 public:
  using Content = std::pair<updater::AvailableUpdate, std::vector<std::uint8_t>>;

  // Replaces anything stored before.
  void store(updater::AvailableUpdate update, std::vector<std::uint8_t> package);
  // The content, leaving the slot empty.
  [[nodiscard]] std::optional<Content> take();

 private:
  std::mutex mutex_;
  std::optional<Content> content_;
};

// On quit: takes the pending update, if any, removes the kept copy (it is the same release),
// verifies the package again and hands it to the installer. On success the process ends inside;
// a failure is reported with "could not install the update: " and the caller exits normally.
void install_pending_update(PendingUpdate& pending,
                            const std::optional<std::filesystem::path>& cache_dir,
                            const updater::HandoffEnvironment& environment, const Report& report);

}  // namespace zentik::update
