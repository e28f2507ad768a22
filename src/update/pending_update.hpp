// The downloaded update waiting for the user to quit: filled once by the update loop, emptied by
// the tray's quit action, which installs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "src/update/report.hpp"
#include "src/updater/available_update.hpp"
#include "src/updater/handoff.hpp"

namespace zentik::update {

class PendingUpdate {
 public:
  using Content = std::pair<updater::AvailableUpdate, std::vector<std::uint8_t>>;

  using Keep =
      std::function<void(const updater::AvailableUpdate&, std::span<const std::uint8_t> package)>;

  // Replaces anything stored before.
  void store(updater::AvailableUpdate update, std::vector<std::uint8_t> package);
  // The content, leaving the slot empty.
  [[nodiscard]] std::optional<Content> take();

  // The update loop's last step: `keep` writes the kept copy, then the update is stored. Both or
  // neither: false, with nothing kept or stored, once `close` has run. A quit that comes while
  // the copy is written waits for it, and then finds the update here.
  bool keep_and_store(updater::AvailableUpdate update, std::vector<std::uint8_t> package,
                      const Keep& keep);
  // The quit's step: the content, and from now on the slot takes nothing more.
  [[nodiscard]] std::optional<Content> close();

 private:
  // Held across the keep as well, so that a kept copy never appears after the quit began. Taken
  // before `mutex_`, which guards the content alone.
  std::mutex gate_;
  bool closed_ = false;
  std::mutex mutex_;
  std::optional<Content> content_;
};

// On quit: closes the slot and takes the pending update, if any, removes the kept copy (it is the
// same release), verifies the package again and hands it to the installer. On success the process
// ends inside; a failure is reported with "could not install the update: " and the caller exits
// normally.
void install_pending_update(PendingUpdate& pending,
                            const std::optional<std::filesystem::path>& cache_dir,
                            const updater::HandoffEnvironment& environment, const Report& report);

}  // namespace zentik::update
