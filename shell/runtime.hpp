// The background task runtime: long-lived work off the main thread (the update loop).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace zentik::shell {

class Runtime {
 public:
  using Task = std::function<void(std::stop_token)>;

  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Asks every task to stop and waits for them.
  ~Runtime();

  // Starts `task` on a thread of its own; nobody waits for it while the program runs. The token
  // is triggered when the event loop ends; a task then stops touching the application.
  void spawn(Task task);
  // Asks every task to stop. Called when the event loop ends.
  void request_stop();

  // Sleeps for `duration` or until `stop` is triggered; false when woken by `stop`.
  static bool sleep(std::stop_token stop, std::chrono::milliseconds duration);

 private:
  std::mutex mutex_;
  std::stop_source stop_;
  std::vector<std::jthread> threads_;
};

}  // namespace zentik::shell
