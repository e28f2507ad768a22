// The application on Win32: the thread's message queue is the event loop, a message-only window
// receives the wake-ups that run posted tasks, and each window's web view comes from a factory
// (the system web view unless a test says otherwise).
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/win32/web_view.hpp"

namespace zentik::shell::win32 {

class Win32App final : public App {
 public:
  [[nodiscard]] static Result<std::unique_ptr<App>> create(detail::AppParts parts);
  ~Win32App() override;

  // Replaces the web view factory for windows built from now on.
  void set_web_view_factory(WebViewFactory factory) { web_view_factory_ = std::move(factory); }

  // What a window's web view hands the page's calls to.
  const std::vector<std::pair<std::string, SchemeHandler>>& schemes() const {
    return parts().schemes;
  }
  const MessageHandler& message_handler() const { return parts().message_handler; }
  // `App::post` for objects that may outlive the application (an answer a background task
  // gives late): once the application is gone, their tasks are dropped.
  std::function<void(std::move_only_function<void()>)> poster() const;

 protected:
  void run_loop_impl(std::move_only_function<void()> ready) override;
  void quit_loop_impl() override;
  void wake_impl() override;
  Result<std::shared_ptr<Window>> create_window_impl(const WindowOptions& options,
                                                     std::vector<std::string> scripts) override;
  std::filesystem::path profile_dir_impl() const override { return profile_dir_; }

 private:
  Win32App(detail::AppParts parts, std::filesystem::path profile_dir, HWND messages);
  static LRESULT CALLBACK message_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  std::filesystem::path profile_dir_;
  HWND messages_;  // message-only: wake-ups and the loop's first call
  WebViewFactory web_view_factory_;
  struct PostTarget;
  std::shared_ptr<PostTarget> post_target_;
  std::move_only_function<void()> ready_;
  bool running_ = false;
};

// The user's local application-data folder joined with `identifier`.
[[nodiscard]] Result<std::filesystem::path> local_data_dir(const std::string& identifier);

}  // namespace zentik::shell::win32
