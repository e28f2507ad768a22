// An application without a display whose windows keep their state in fields and record what was
// asked of them, and an opener that records the URLs handed to the browser instead of opening
// them. Driven directly on the test's thread, which is the application's main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "src/lib/navigation.hpp"

namespace zentik::app::testing {

class RecordingWindow final : public shell::Window {
 public:
  explicit RecordingWindow(const shell::WindowOptions& options)
      : Window(options.label), address(options.url) {}

  std::string address;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  std::vector<std::string> navigations;
  std::vector<std::string> requests;  // "show", "unminimize", "focus", "hide", ... in order
  // Refuses navigating to this address, as a web view that has gone away would.
  std::optional<std::string> refuse_navigation_to;

 protected:
  Result<void> show_impl() override {
    return note("show", [&] { visible = true; });
  }
  Result<void> hide_impl() override {
    return note("hide", [&] { visible = false; });
  }
  Result<void> unminimize_impl() override {
    return note("unminimize", [&] { minimized = false; });
  }
  Result<void> focus_impl() override {
    return note("focus", [&] { focused = true; });
  }
  Result<void> minimize_impl() override {
    return note("minimize", [&] {
      minimized = true;
      focused = false;
    });
  }
  Result<void> maximize_impl() override {
    return note("maximize", [] {});
  }
  Result<void> unmaximize_impl() override {
    return note("unmaximize", [] {});
  }
  Result<void> set_fullscreen_impl(bool) override {
    return note("set_fullscreen", [] {});
  }
  Result<void> set_decorations_impl(bool) override {
    return note("set_decorations", [] {});
  }
  Result<void> set_outer_position_impl(shell::PhysicalPosition) override {
    return note("set_outer_position", [] {});
  }
  Result<void> set_inner_size_impl(shell::PhysicalSize) override {
    return note("set_inner_size", [] {});
  }
  Result<void> begin_move_drag_impl() override {
    return note("begin_move_drag", [] {});
  }
  Result<void> navigate_impl(std::string_view url) override {
    if (refuse_navigation_to == url) return fail("the web view is gone");
    navigations.emplace_back(url);
    address = url;
    return {};
  }
  Result<void> eval_impl(std::string_view) override { return {}; }
  Result<void> destroy_impl() override {
    shell::WindowEvent event = shell::Destroyed{};
    dispatch(event);
    return {};
  }
  Result<bool> is_fullscreen_impl() const override { return false; }
  Result<bool> is_maximized_impl() const override { return false; }
  Result<bool> is_minimized_impl() const override { return minimized; }
  Result<bool> is_visible_impl() const override { return visible; }
  Result<bool> is_focused_impl() const override { return focused; }
  Result<bool> is_decorated_impl() const override { return false; }
  Result<bool> is_resizable_impl() const override { return true; }
  Result<shell::PhysicalPosition> outer_position_impl() const override { return {}; }
  Result<shell::PhysicalSize> inner_size_impl() const override { return {}; }
  Result<double> scale_factor_impl() const override { return 1.0; }
  Result<std::vector<shell::Monitor>> monitors_impl() const override {
    return std::vector<shell::Monitor>{};
  }
  Result<std::string> url_impl() const override { return address; }

 private:
  template <class F>
  Result<void> note(std::string_view request, F change) {
    requests.emplace_back(request);
    change();
    return {};
  }
};

class RecordingApp final : public shell::App {
 public:
  // Without `record_opener` the browser gets URLs through the system opener itself.
  explicit RecordingApp(bool record_opener = true) : App(parts()) {
    if (!record_opener) return;
    manage(BrowserOpener{[this](std::string_view url) -> Result<void> {
      opened.emplace_back(url);
      if (refusal) return fail(*refusal);
      return {};
    }});
  }
  ~RecordingApp() override { shut_down(); }

  // A window as the application would build it; shown when `visible`.
  std::shared_ptr<RecordingWindow> add_window(std::string label, std::string url,
                                              bool visible = true) {
    shell::WindowOptions options;
    options.label = std::move(label);
    options.url = std::move(url);
    options.visible = visible;
    auto created = create_window(std::move(options));
    if (!created) return nullptr;
    return std::static_pointer_cast<RecordingWindow>(*created);
  }

  // Every URL handed to the browser, in order; `refusal` makes the opener fail with it.
  std::vector<std::string> opened;
  std::optional<std::string> refusal;

 protected:
  void run_loop_impl(std::move_only_function<void()> ready) override { ready(); }
  void quit_loop_impl() override {}
  void wake_impl() override {}
  Result<std::shared_ptr<shell::Window>> create_window_impl(const shell::WindowOptions& options,
                                                            std::vector<std::string>) override {
    return std::make_shared<RecordingWindow>(options);
  }
  std::filesystem::path profile_dir_impl() const override { return {}; }

 private:
  static shell::detail::AppParts parts() {
    shell::detail::AppParts made;
    made.config.identifier = "com.zentik.desktop";
    return made;
  }
};

}  // namespace zentik::app::testing
