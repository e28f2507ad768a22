/*
 * Builds the tray and routes what the user does on it to the services the application hands in.
 * `build_tray` checks those services, fills in defaults, then moves them into one shared constant
 * copy that both icon callbacks hold, so it lives as long as they do. Menu choices and icon clicks
 * pass through the two handlers, and quitting through `quit_app`. The quit item and the icon also
 * go into the application's state, where `relabel_quit_item` and `remove_tray` find them later or
 * do nothing.
 */
#include "src/lib/tray.hpp"

#include <cstdio>
#include <utility>
#include <variant>

#include "base/log.hpp"
#include "desktop/login_start.hpp"
#include "desktop/window_state_extension.hpp"
#include "shell/app.hpp"
#include "src/lib/tray_language.hpp"

namespace zentik::app {

namespace {

void report_to_stderr(std::string_view line) {
  log::write_line(line);
}

// A failed query counts as off, so the menu mark and the click handler treat an error and a
// `false` answer alike.
bool is_on(const Result<bool>& answer) {
  return answer && *answer;
}

std::optional<shell::Image> image_of(const std::optional<bridge::Icon>& icon) {
  if (!icon) return std::nullopt;
  return shell::Image{icon->width, icon->height, icon->rgba};
}

}  // namespace

AutostartControl autostart_control(desktop::LoginStartEntry& entry) {
  return {
      [&entry] { return entry.is_enabled(); },
      [&entry] { return entry.enable(); },
      [&entry] { return entry.disable(); },
  };
}

void handle_menu_event(shell::App& app, std::string_view item_id, const TrayServices& services,
                       shell::MenuItem& autostart_item) {
  if (item_id == "open") {
    services.show_main_window(app);
  } else if (item_id == "autostart") {
    const auto& autostart = services.autostart;
    // The direction comes from the system's answer, not from the mark: if the entry was removed
    // elsewhere while the item still looks checked, the click enables it. A failed query reads as
    // off and so leads to `enable` too.
    auto changed = is_on(autostart.is_enabled()) ? autostart.disable() : autostart.enable();
    if (!changed) {
      const std::string line = std::string(kCouldNotChangeAutostart) + changed.error().message;
      // `build_tray` fills in `report`, but this function also accepts services that did not pass
      // through it.
      services.report ? services.report(line) : report_to_stderr(line);
    }
    // Whatever the click did to the mark, it ends showing what the system says now.
    (void)autostart_item.set_checked(is_on(autostart.is_enabled()));
  } else if (item_id == "quit") {
    quit_app(app, services);
  }
}

void handle_icon_event(shell::App& app, const shell::TrayIconEvent& event,
                       const TrayServices& services) {
  const auto* click = std::get_if<shell::TrayClick>(&event);
  // Acting on the release alone makes one click, a press and then a release, show the window once.
  if (click != nullptr && click->button == shell::MouseButton::left &&
      click->button_state == shell::MouseButtonState::released) {
    services.show_main_window(app);
  }
}

void quit_app(shell::App& app, const TrayServices& services) {
  // The save comes first because the installation may end the process; `exit` is reached only when
  // that call returns or is unset.
  if (services.save_window_state) (void)services.save_window_state(app);
  if (services.install_pending_update) services.install_pending_update(app);
  app.exit(0);
}

Result<void> build_tray(shell::App& app, TrayServices services) {
  if (!services.show_main_window) return fail("the tray needs a way to show the main window");
  const auto& autostart = services.autostart;
  if (!autostart.is_enabled || !autostart.enable || !autostart.disable) {
    return fail("the tray needs the start at login");
  }
  if (!services.save_window_state) {
    services.save_window_state = [](shell::App& target) {
      return desktop::save_window_state(target, desktop::kRememberedState);
    };
  }
  if (!services.report) services.report = report_to_stderr;

  const TrayTexts& texts = tray_texts(tray_language());
  auto open = shell::MenuItem::plain(app, "open", std::string(texts.open));
  if (!open) return std::unexpected(open.error());
  const bool enabled = is_on(autostart.is_enabled());
  auto autostart_item =
      shell::MenuItem::check(app, "autostart", std::string(texts.start_at_login), true, enabled);
  if (!autostart_item) return std::unexpected(autostart_item.error());
  auto quit = shell::MenuItem::plain(app, "quit", std::string(texts.quit));
  if (!quit) return std::unexpected(quit.error());
  auto separator = shell::MenuItem::separator(app);
  if (!separator) return std::unexpected(separator.error());
  auto menu = shell::Menu::create(app, {*open, *autostart_item, *separator, *quit});
  if (!menu) return std::unexpected(menu.error());
  app.manage(QuitMenuItem{*quit});

  shell::TrayIconOptions options;
  options.id = "main";
  // Takes the picture out before `services` is moved, so the copy the callbacks share does not
  // hold the pixels for as long as the tray lives.
  options.icon = image_of(std::exchange(services.icon, std::nullopt));
  auto shared = std::make_shared<const TrayServices>(std::move(services));
  options.tooltip = std::string(kTrayTooltip);
  options.menu = *menu;
  // Leaves the left button to `handle_icon_event`, which opens the window instead of the menu.
  options.menu_on_left_click = false;
  options.on_menu_event = [shared, check = *autostart_item](shell::App& target,
                                                            const std::string& id) {
    handle_menu_event(target, id, *shared, *check);
  };
  options.on_icon_event = [shared](shell::App& target, const shell::TrayIconEvent& event) {
    handle_icon_event(target, event, *shared);
  };
  auto icon = shell::TrayIcon::create(app, std::move(options));
  if (!icon) return std::unexpected(icon.error());
  app.manage(MainTrayIcon{*icon});
  return {};
}

void remove_tray(shell::App& app) {
  if (auto* stored = app.try_state<MainTrayIcon>()) stored->icon->remove();
}

void relabel_quit_item(shell::App& app) {
  const auto* stored = app.try_state<QuitMenuItem>();
  if (stored == nullptr) return;
  // The lambda borrows this local by reference, which holds only because the call waits until the
  // main thread has run it.
  std::shared_ptr<shell::MenuItem> item = stored->item;
  (void)app.run_on_main_thread([&item] {
    const TrayTexts& texts = tray_texts(tray_language());
    (void)item->set_text(std::string(texts.quit_and_update));
  });
}

}  // namespace zentik::app
