/*
 * Runs each task on a thread of its own, all watching one shared stop source, so a single request
 * reaches every task before the destructor joins them.
 */
#include "shell/runtime.hpp"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include "base/log.hpp"

namespace zentik::shell {

Runtime::~Runtime() {
  request_stop();
  std::vector<std::jthread> threads;
  {
    // Joining happens after the lock is released, since a task still calling `spawn` would
    // otherwise wait for the mutex while the join waits for the task.
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // jthread's destructor would request its own stop token; ours is the one tasks watch.
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

void Runtime::spawn(Task task) {
  std::lock_guard lock(mutex_);
  threads_.emplace_back([task = std::move(task), stop = stop_.get_token()] {
    try {
      task(stop);
    } catch (const std::exception& e) {
      log::write_line(std::string("background task failed: ") + e.what());
    } catch (...) {
      log::write_line("background task failed");
    }
  });
}

void Runtime::request_stop() {
  stop_.request_stop();
}

bool Runtime::sleep(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The constantly false predicate keeps a spurious wake from ending the sleep early.
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace zentik::shell
