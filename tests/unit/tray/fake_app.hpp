// An application without a display: its event loop runs posted tasks on the thread that made it,
// so the tray's logic can be driven as the shell would drive it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

#include "shell/app.hpp"

namespace zentik::app::testing {

class FakeApp final : public shell::App {
 public:
  explicit FakeApp(shell::SetupHook setup = {}) : App(parts(std::move(setup))) {}
  ~FakeApp() override { shut_down(); }

 protected:
  void run_loop_impl(std::move_only_function<void()> ready) override {
    ready();
    std::unique_lock lock(mutex_);
    while (!quit_) {
      woken_.wait(lock, [this] { return wake_ || quit_; });
      wake_ = false;
      lock.unlock();
      drain_posted();
      lock.lock();
    }
  }
  void quit_loop_impl() override {
    std::lock_guard lock(mutex_);
    quit_ = true;
    woken_.notify_all();
  }
  void wake_impl() override {
    std::lock_guard lock(mutex_);
    wake_ = true;
    woken_.notify_all();
  }
  Result<std::shared_ptr<shell::Window>> create_window_impl(const shell::WindowOptions&,
                                                            std::vector<std::string>) override {
    return fail("a fake application has no windows");
  }
  std::filesystem::path profile_dir_impl() const override { return {}; }

 private:
  static shell::detail::AppParts parts(shell::SetupHook setup) {
    shell::detail::AppParts made;
    made.config.identifier = "com.zentik.desktop";
    made.setup = std::move(setup);
    return made;
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
  bool quit_ = false;
};

}  // namespace zentik::app::testing
