/*
 * Connects the shell's windows and events to the window-state store. Initialising creates the
 * store, loads it and shares it with the application; each created window is then handed to the
 * store and given an event handler that passes on moves, resizes and close requests. The store
 * never sees a shell window directly, only an adapter made for the occasion. Saving, on exit or on
 * request, gives the store a lookup from label to open window.
 */
#include "desktop/window_state_extension.hpp"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "desktop/window_state_platform.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"

namespace zentik::desktop {

namespace {

// A shell window as the store sees it.
class ShellStateWindow final : public StateWindow {
 public:
  explicit ShellStateWindow(std::shared_ptr<shell::Window> window) : window_(std::move(window)) {}

  std::string label() const override { return window_->label(); }
  // The answer comes from the platform, so it is the same for every window.
  bool can_set_position() const override { return detail::windows_can_place_themselves(); }

  Result<bool> is_maximized() const override { return window_->is_maximized(); }
  Result<bool> is_minimized() const override { return window_->is_minimized(); }
  Result<bool> is_fullscreen() const override { return window_->is_fullscreen(); }
  Result<bool> is_visible() const override { return window_->is_visible(); }
  Result<bool> is_decorated() const override { return window_->is_decorated(); }
  Result<shell::PhysicalSize> inner_size() const override { return window_->inner_size(); }
  Result<shell::PhysicalPosition> outer_position() const override {
    return window_->outer_position();
  }
  Result<std::vector<shell::Monitor>> monitors() const override { return window_->monitors(); }

  Result<void> set_decorations(bool decorated) override {
    return window_->set_decorations(decorated);
  }
  Result<void> set_outer_position(shell::PhysicalPosition position) override {
    return window_->set_outer_position(position);
  }
  Result<void> set_inner_size(shell::PhysicalSize size) override {
    return window_->set_inner_size(size);
  }
  Result<void> maximize() override { return window_->maximize(); }
  Result<void> set_fullscreen(bool fullscreen) override {
    return window_->set_fullscreen(fullscreen);
  }
  Result<void> show() override { return window_->show(); }
  Result<void> focus() override { return window_->focus(); }

 private:
  std::shared_ptr<shell::Window> window_;
};

// Gives null for a missing or destroyed window, so callers need only one test. The adapter shares
// ownership, so the window object stays alive as long as the adapter does.
std::shared_ptr<StateWindow> adapt(std::shared_ptr<shell::Window> window) {
  if (!window || window->is_destroyed()) return nullptr;
  return std::make_shared<ShellStateWindow>(std::move(window));
}

// The lookup holds the application by reference and must not outlive it. Each call searches by
// label again, so a window that has since been destroyed gives null.
StateWindowLookup open_windows_of(shell::App& app) {
  return [&app](std::string_view label) { return adapt(app.get_window(label)); };
}

}  // namespace

Result<void> WindowState::init(shell::App& app) {
  auto dir = detail::app_config_dir(app.config().identifier);
  // A configuration folder that cannot be found does not fail init: the error goes into the store
  // in place of the path.
  auto file = dir ? Result<std::filesystem::path>(*dir / kWindowStateFileName)
                  : Result<std::filesystem::path>(std::unexpected(dir.error()));
  store_ = std::make_shared<WindowStateStore>(std::move(file));
  store_->load();
  // The application and this extension share one store, so save_window_state sees what the event
  // handlers recorded.
  app.manage(store_);
  return {};
}

void WindowState::on_window_created(shell::Window& window) {
  // The lock gives null when no shared pointer owns the window; such a window is neither restored
  // nor tracked.
  auto adapted = adapt(window.weak_from_this().lock());
  if (!adapted) return;
  // Comes before the handler is registered, so events delivered during this call do not reach that
  // handler.
  store_->window_created(*adapted);
  // The handler keeps its own share of the store and so does not depend on this extension object.
  // It adapts the source window anew for each event, because a captured adapter would share
  // ownership of the window and could keep it alive through its own handler.
  window.on_event([store = store_](shell::Window& source, shell::WindowEvent& event) {
    auto target = adapt(source.weak_from_this().lock());
    if (!target) return;
    std::visit(
        [&](auto& happened) {
          using Event = std::decay_t<decltype(happened)>;
          // An event of another kind matches no branch and is ignored.
          if constexpr (std::is_same_v<Event, shell::Moved>) {
            store->moved(*target, happened.position, kRememberedState);
          } else if constexpr (std::is_same_v<Event, shell::Resized>) {
            store->resized(*target, happened.size, kRememberedState);
          } else if constexpr (std::is_same_v<Event, shell::CloseRequested>) {
            store->close_requested(*target, kRememberedState);
          }
        },
        event);
  });
}

void WindowState::on_exit(shell::App& app) {
  // The store is null if init never ran, and then there is nothing to save.
  if (store_) (void)store_->save(kRememberedState, open_windows_of(app));
}

Result<void> save_window_state(shell::App& app, StateFlagMask mask) {
  auto* store = app.try_state<WindowStateStore>();
  if (store == nullptr) return fail("the window-state extension is not initialised");
  return store->save(mask, open_windows_of(app));
}

}  // namespace zentik::desktop
