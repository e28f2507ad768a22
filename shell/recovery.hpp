// How a window comes back by itself: the delays between its tries to load a page it could not
// reach, and how often it reloads a page whose engine process ended. The same on every platform.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>

namespace zentik::shell {

// Short first steps, so that a network that comes up soon after the login is used at once, then
// longer ones up to a minute, so that a machine offline for hours does not keep trying every
// second. `next` gives the delay before the next try; `reset` once a page was reached.
class RetryBackoff {
 public:
  static constexpr std::array<std::chrono::milliseconds, 7> kSteps{
      std::chrono::seconds(1), std::chrono::seconds(2),  std::chrono::seconds(4),
      std::chrono::seconds(8), std::chrono::seconds(16), std::chrono::seconds(32),
      std::chrono::seconds(60)};

  std::chrono::milliseconds next() {
    const auto delay = kSteps[step_];
    if (step_ + 1 < kSteps.size()) ++step_;
    return delay;
  }
  void reset() { step_ = 0; }

 private:
  std::size_t step_ = 0;
};

// A few reloads a minute: an engine that ends again at once (a page that crashes it, memory
// that is never enough) must not be restarted in a loop.
class RecoveryBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kTries = 3;
  static constexpr Clock::duration kWindow = std::chrono::minutes(1);

  // Whether a reload may be made at `now`; when it may, it is counted.
  bool try_spend(Clock::time_point now) {
    while (!spent_.empty() && now - spent_.front() >= kWindow) spent_.pop_front();
    if (spent_.size() >= kTries) return false;
    spent_.push_back(now);
    return true;
  }

 private:
  std::deque<Clock::time_point> spent_;
};

}  // namespace zentik::shell
