#include "src/lib/page_bridge.hpp"

#include <utility>

#include "base/json.hpp"
#include "base/log.hpp"
#include "bridge/invoke_key.hpp"
#include "shell/app.hpp"

namespace zentik::app {

namespace {

// A document in a sub-frame. Its calls are judged by its own address; the shell can run
// scripts only in the top-level document, and an answer there would reach a page that never
// made the call, so answers to such a caller are dropped.
class SubFramePage final : public bridge::Page {
 public:
  explicit SubFramePage(std::string label) : label_(std::move(label)) {}

  std::string window_label() const override { return label_; }
  std::string webview_label() const override { return label_; }
  void eval(std::string_view /*script*/) override {}

 private:
  std::string label_;
};

}  // namespace

void WindowPage::eval(std::string_view script) {
  if (auto window = window_.lock()) (void)window->eval(script);
}

bool WindowPage::shows(const shell::Window& window) const {
  return window_.lock().get() == &window;
}

bridge::BridgeSettings page_bridge_settings(const bridge::AppContext& context,
                                            std::string invoke_key) {
  bridge::BridgeSettings settings;
  settings.invoke_key = std::move(invoke_key);
  settings.permissions = context.permissions();
  settings.origins.frontend_location = context.frontend_location();
  settings.scripts.page_marker = false;
  return settings;
}

namespace {

// The key is this run's; the log file, which a user may send to anyone, never holds it.
std::string kept_out_of_log(std::string key) {
  log::keep_out(key);
  return key;
}

}  // namespace

PageBridge::PageBridge(const bridge::AppContext& context)
    : PageBridge(page_bridge_settings(context, kept_out_of_log(bridge::program_invoke_key()))) {}

PageBridge::PageBridge(bridge::BridgeSettings settings)
    : bridge_(std::move(settings), [this](std::string_view label) { return find_window(label); }) {}

void PageBridge::install(const std::shared_ptr<PageBridge>& bridge, shell::AppBuilder& builder) {
  builder
      .register_scheme(std::string(kIpcScheme),
                       [bridge](const std::shared_ptr<shell::Window>& window,
                                shell::SchemeRequest request, shell::SchemeResponder respond) {
                         bridge->handle_scheme(window, request, respond);
                       })
      .on_page_message([bridge](shell::Window& window, const shell::PageMessage& message) {
        bridge->handle_message(window, message);
      })
      .page_scripts([bridge](const std::string& label) { return bridge->page_scripts(label); });
}

void PageBridge::attach(shell::App& app) {
  app_ = &app;
  app.offer_commands(bridge_);
}

void PageBridge::handle_scheme(const std::shared_ptr<shell::Window>& window,
                               const shell::SchemeRequest& request,
                               const shell::SchemeResponder& respond) {
  // A view the application does not track (a window the engine opened by itself) has no page
  // the bridge could speak for; the bridge answers that itself.
  bridge_.handle_scheme(request, window ? page_of(window) : nullptr, respond);
}

void PageBridge::handle_message(shell::Window& window, const shell::PageMessage& message) {
  bridge::PageRef caller;
  if (message.main_frame) {
    caller = page_of(window.shared_from_this());
  } else {
    caller = std::make_shared<SubFramePage>(window.label());
  }
  bridge_.handle_message(message.text, message.frame_url, caller);
}

Result<void> PageBridge::emit(std::string_view event, std::string_view payload_json) {
  auto payload = json::parse(payload_json);
  if (!payload) return std::unexpected(std::move(payload.error()));
  if (app_ != nullptr && !app_->is_main_thread()) {
    app_->post([this, event = std::string(event), payload = *std::move(payload)] {
      (void)bridge_.events().emit(event, payload);
    });
    return {};
  }
  return bridge_.events().emit(event, *payload);
}

std::vector<std::string> PageBridge::page_scripts(const std::string& label) const {
  return bridge_.init_scripts(label, label);
}

std::shared_ptr<bridge::WindowOps> PageBridge::find_window(std::string_view label) const {
  if (app_ == nullptr) return nullptr;
  std::shared_ptr<shell::Window> window = app_->get_window(label);
  if (!window) return nullptr;
  return std::make_shared<ShellWindowOps>(std::move(window));
}

bridge::PageRef PageBridge::page_of(const std::shared_ptr<shell::Window>& window) {
  auto found = pages_.find(window->label());
  // A label can come back on a new window after the old one was destroyed.
  if (found == pages_.end() || !found->second->shows(*window)) {
    found = pages_.insert_or_assign(window->label(), std::make_shared<WindowPage>(window)).first;
  }
  return found->second;
}

}  // namespace zentik::app
