// Stand-ins for the shell's side of the bridge: a page that records the scripts run in it, and a
// window whose state the window commands change.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/context.hpp"
#include "bridge/page.hpp"
#include "bridge/window_commands.hpp"

namespace zentik::bridge::testing {

inline constexpr std::string_view kAppUrl = "https://app.zentik.test";

// Returned by value, so a test can change a field, such as app_url or updater_pubkey, without
// touching what other tests get.
inline Deployment test_deployment() {
  return {std::string(kAppUrl), "https://updates.zentik.test/desktop/latest.json", ""};
}

// Uses one label for both the window and the webview. Scripts are recorded in the order they were
// run, and none is executed, so a test sees only the text and no effect of it.
class FakePage : public Page {
 public:
  explicit FakePage(std::string label = "main") : label_(std::move(label)) {}

  std::string window_label() const override { return label_; }
  std::string webview_label() const override { return label_; }
  // Makes a copy, since the view need not outlive the call.
  void eval(std::string_view script) override { scripts.emplace_back(script); }

  std::vector<std::string> scripts;

 private:
  std::string label_;
};

// The operations act on public fields, so a test can set a state beforehand and read the outcome
// afterwards. They succeed unless `broken` is set, which only minimize looks at.
class FakeWindow : public WindowOps {
 public:
  Result<void> request_close() override {
    ++close_requests;
    return {};
  }
  Result<bool> is_maximized() override { return maximized; }
  Result<bool> is_resizable() override { return resizable; }
  Result<bool> is_maximizable() override { return maximizable; }
  Result<void> maximize() override {
    maximized = true;
    return {};
  }
  Result<void> unmaximize() override {
    maximized = false;
    return {};
  }
  Result<void> minimize() override {
    // Returns before `minimized` is set, so a failed call leaves the state as it was.
    if (broken) return fail("the window system said no");
    minimized = true;
    return {};
  }
  Result<void> start_dragging() override {
    ++drags;
    return {};
  }

  bool maximized = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimized = false;
  bool broken = false;
  int close_requests = 0;
  int drags = 0;
};

// Windows by label, for a WindowLookup.
struct FakeWindows {
  std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>();
  std::shared_ptr<FakeWindow> other = std::make_shared<FakeWindow>();

  // The returned function refers to this object, which must therefore outlive it. A label other
  // than "main" and "other" gives null, which stands for a window that does not exist.
  WindowLookup lookup() {
    return [this](std::string_view label) -> std::shared_ptr<WindowOps> {
      if (label == "main") return main;
      if (label == "other") return other;
      return nullptr;
    };
  }
};

}  // namespace zentik::bridge::testing
