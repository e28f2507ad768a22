// The update loop: on a background thread, checks for a newer release 5 seconds after start and
// then every 6 hours, until it has downloaded, verified and kept one; then it leaves the update
// in the PendingUpdate, has the tray offer "Quit and update", and ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "base/error.hpp"
#include "src/update/config.hpp"
#include "src/update/pending_update.hpp"
#include "src/update/report.hpp"

namespace zentik::update {

inline constexpr std::chrono::seconds kFirstCheckDelay{5};
inline constexpr std::chrono::seconds kCheckInterval{21'600};

// What the loop needs from the application; the application wires it to its runtime and tray.
class LoopHost {
 public:
  virtual ~LoopHost() = default;
  // Waits; false when the program is ending, and the loop then stops.
  [[nodiscard]] virtual bool sleep(std::chrono::seconds duration) = 0;
  // Has the tray's quit item offer to update, and waits until that is done.
  virtual void relabel_quit_item() = 0;
  // The application cache directory; none when it cannot be determined.
  [[nodiscard]] virtual std::optional<std::filesystem::path> cache_dir() const = 0;
  // Triggered when the program begins to end: a check or download in flight ends at once.
  [[nodiscard]] virtual std::stop_token stop_token() const { return {}; }
};

enum class CheckOutcome { nothing_downloaded, downloaded };

// One round: check, download, verify, keep on disk (a failure there is reported with its own
// prefix and does not count), store in `pending`. Once the quit has closed `pending`, nothing is
// kept or stored, and the round counts as nothing downloaded.
[[nodiscard]] Result<CheckOutcome> check_and_download(const UpdateConfig& config,
                                                      const LoopHost& host, PendingUpdate& pending,
                                                      const Report& report);

// Runs until an update has been downloaded or the program is ending (the host's sleep says so, or
// its stop token, which also ends a round in flight without a line). Every failed round is one
// "update check failed: " line; the next round comes 6 hours later.
void run_update_loop(const UpdateConfig& config, LoopHost& host, PendingUpdate& pending,
                     const Report& report);

}  // namespace zentik::update
