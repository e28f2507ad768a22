// The page bridge inside the web engine: one `bridge::Bridge` per run, with its invoke key made
// once, connected to the shell's private scheme "ipc" and its message channel, giving every
// window the bridge's document-start scripts and running the six window commands on the shell's
// windows. Main thread only, like the bridge itself.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "bridge/context.hpp"
#include "bridge/page.hpp"
#include "bridge/window_commands.hpp"
#include "shell/app_builder.hpp"
#include "shell/window.hpp"

namespace zentik::app {

inline constexpr std::string_view kIpcScheme = "ipc";

// The window commands over a shell window. A close is the user's close request, so the
// application's window-event rule decides what it does (the main window hides).
class ShellWindowOps final : public bridge::WindowOps {
 public:
  explicit ShellWindowOps(std::shared_ptr<shell::Window> window) : window_(std::move(window)) {}

  [[nodiscard]] Result<void> request_close() override { return window_->close(); }
  [[nodiscard]] Result<bool> is_maximized() override { return window_->is_maximized(); }
  [[nodiscard]] Result<bool> is_resizable() override { return window_->is_resizable(); }
  // The shell has no maximise switch of its own: a window may be maximised when it may be
  // resized.
  [[nodiscard]] Result<bool> is_maximizable() override { return window_->is_resizable(); }
  [[nodiscard]] Result<void> maximize() override { return window_->maximize(); }
  [[nodiscard]] Result<void> unmaximize() override { return window_->unmaximize(); }
  [[nodiscard]] Result<void> minimize() override { return window_->minimize(); }
  [[nodiscard]] Result<void> start_dragging() override { return window_->begin_move_drag(); }

 private:
  std::shared_ptr<shell::Window> window_;
};

// The document of a window's top-level frame as the bridge sees a caller. Scripts go to whatever
// document the window shows when they run; a window that is gone drops them.
class WindowPage final : public bridge::Page {
 public:
  explicit WindowPage(const std::shared_ptr<shell::Window>& window)
      : window_(window), label_(window->label()) {}

  std::string window_label() const override { return label_; }
  // One web view per window, labelled like it.
  std::string webview_label() const override { return label_; }
  void eval(std::string_view script) override;
  bool shows(const shell::Window& window) const;

 private:
  std::weak_ptr<shell::Window> window_;
  std::string label_;
};

class PageBridge {
 public:
  // This program's bridge: the context's permission table and frontend location, a new invoke
  // key, and the engine's own address form for the private scheme.
  explicit PageBridge(const bridge::AppContext& context);
  explicit PageBridge(bridge::BridgeSettings settings);

  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The private scheme, the message channel and the page scripts of every window, on `builder`.
  // The builder's application must not outlive `bridge`.
  static void install(const std::shared_ptr<PageBridge>& bridge, shell::AppBuilder& builder);
  // Once the application is built: its windows become the targets of the window commands, and
  // its extensions offer their commands.
  void attach(shell::App& app);

  // The shell's hooks, as `install` registers them.
  void handle_scheme(const std::shared_ptr<shell::Window>& window,
                     const shell::SchemeRequest& request, const shell::SchemeResponder& respond);
  void handle_message(shell::Window& window, const shell::PageMessage& message);
  [[nodiscard]] std::vector<std::string> page_scripts(const std::string& label) const;

  // Sends `event` with its payload (JSON text) to the event's listeners. From another thread the
  // event is sent later, from the main thread.
  [[nodiscard]] Result<void> emit(std::string_view event, std::string_view payload_json);

  bridge::Events& events() { return bridge_.events(); }
  bridge::Bridge& bridge() { return bridge_; }

 private:
  std::shared_ptr<bridge::WindowOps> find_window(std::string_view label) const;
  bridge::PageRef page_of(const std::shared_ptr<shell::Window>& window);

  shell::App* app_ = nullptr;
  bridge::Bridge bridge_;
  // One page object per window, so that what the bridge keeps of a page (its event listeners)
  // lasts as long as the window does.
  std::map<std::string, std::shared_ptr<WindowPage>, std::less<>> pages_;
};

// The bridge settings of this program on this engine, without the page marker, which the main
// window adds as its own script.
[[nodiscard]] bridge::BridgeSettings page_bridge_settings(const bridge::AppContext& context,
                                                          std::string invoke_key);

}  // namespace zentik::app
