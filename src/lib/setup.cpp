#include "src/lib/setup.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stop_token>
#include <utility>

#include "base/log.hpp"
#include "desktop/link_scheme.hpp"
#include "desktop/login_start.hpp"
#include "desktop/single_instance_extension.hpp"
#include "shell/runtime.hpp"
#include "src/lib/main_window.hpp"
#include "src/lib/page_bridge.hpp"
#include "src/lib/sign_in.hpp"
#include "src/lib/tray.hpp"
#include "src/update/cache_dir.hpp"
#include "src/update/config.hpp"
#include "src/update/installable.hpp"
#include "src/update/kept_update.hpp"
#include "src/update/pending_update.hpp"
#include "src/update/report.hpp"
#include "src/update/update_loop.hpp"
#include "src/updater/handoff.hpp"
#include "src/updater/settings.hpp"

namespace zentik::app {

namespace {

void write_line(std::string line) {
  log::write_line(line);
}

// The updater's settings from the context's "updater" section, with the running version and the
// arguments the installer starts the program with again.
Result<update::UpdateConfig> update_config(const bridge::AppContext& context,
                                           std::vector<std::string> arguments) {
  auto config = updater::read_config(context.extension_settings("updater"));
  if (!config) return std::unexpected(std::move(config.error()));
  return update::UpdateConfig{
      updater::make_settings(*config, std::string(context.version_text()), std::move(arguments)),
      context.update_manifest_url(),
  };
}

// The update loop's contact with the application: the runtime's sleep, which wakes when the event
// loop ends, and the tray's quit item, changed on the main thread.
class RuntimeLoopHost final : public update::LoopHost {
 public:
  RuntimeLoopHost(shell::App& app, std::stop_token stop,
                  std::optional<std::filesystem::path> cache_dir)
      : app_(app), stop_(std::move(stop)), cache_dir_(std::move(cache_dir)) {}

  bool sleep(std::chrono::seconds duration) override {
    return shell::Runtime::sleep(stop_, duration);
  }
  void relabel_quit_item() override { app::relabel_quit_item(app_); }
  std::optional<std::filesystem::path> cache_dir() const override { return cache_dir_; }
  std::stop_token stop_token() const override { return stop_; }

 private:
  shell::App& app_;
  std::stop_token stop_;
  std::optional<std::filesystem::path> cache_dir_;
};

// What the program's steps share; made once, read on the main thread and the update loop's.
struct ProgramState {
  ProgramUnits units;
  Result<update::UpdateConfig> update;
  std::optional<std::filesystem::path> cache_dir;
  // Filled by the update loop, emptied by the tray's quit item.
  std::shared_ptr<update::PendingUpdate> pending = std::make_shared<update::PendingUpdate>();
  // Requested by the tray's quit item as its update step begins: a check or download in flight
  // ends at once instead of holding up the process, and nothing it finds is kept or offered.
  std::shared_ptr<std::stop_source> quitting = std::make_shared<std::stop_source>();
};

updater::HandoffEnvironment handoff_environment(shell::App& app, const ProgramUnits& units) {
  return updater::system_handoff_environment(std::string(units.context->product_name()),
                                             before_handoff_exit(app, units.single_instance),
                                             after_failed_handoff(units.single_instance));
}

}  // namespace

std::function<void()> before_handoff_exit(shell::App& app,
                                          desktop::SingleInstance* single_instance) {
  return [&app, single_instance] {
    remove_tray(app);
    if (single_instance) single_instance->release_lock();
  };
}

std::function<void()> after_failed_handoff(desktop::SingleInstance* single_instance) {
  return [single_instance] {
    if (!single_instance) return;
    if (auto taken = single_instance->take_lock_back(); !taken) {
      write_line(std::string(kCouldNotTakeLockBack) + taken.error().message);
    }
  };
}

url::Url choose_start_url(const std::optional<std::vector<url::Url>>& links,
                          const url::Url& app_url) {
  if (links) {
    for (const url::Url& link : *links) {
      if (auto target = sign_in_callback_target(link, app_url)) return *std::move(target);
    }
  }
  return app_url;
}

Result<void> run_setup(shell::App& app, std::string_view app_url_text, bool started_by_autostart,
                       const SetupSteps& steps) {
  steps.install_kept_update(app);

  auto app_url = url::Url::parse(app_url_text);
  if (!app_url) {
    write_line(std::string(kAppUrlInvalid) + app_url.error().message);
    app.exit(1);
    return {};
  }

  if (auto registered = steps.register_link_schemes(); !registered) return registered;

  const url::Url start_url = choose_start_url(steps.current_links(), *app_url);

  if (auto built = steps.build_main_window(app, start_url, *app_url, started_by_autostart);
      !built) {
    return built;
  }

  steps.subscribe_to_links(app, *app_url);

  if (auto tray = steps.build_tray(app); !tray) return tray;

  steps.start_update_loop(app);
  return {};
}

SetupSteps program_setup_steps(ProgramUnits units) {
  const bridge::AppContext& context = *units.context;
  auto state = std::make_shared<const ProgramState>(ProgramState{
      units,
      update_config(context, units.arguments),
      update::app_cache_dir(context.identifier()),
  });

  SetupSteps steps;
  steps.install_kept_update = [state](shell::App& app) {
    // A program without an updater configuration has never kept an update.
    if (!state->update) return;
    update::install_at_start(*state->update, state->cache_dir,
                             handoff_environment(app, state->units), update::report_to_stderr);
  };
  steps.register_link_schemes = [state] {
    return state->units.link_scheme->register_configured_schemes();
  };
  steps.current_links = [state] { return state->units.link_scheme->get_current(); };
  steps.build_main_window = [state](shell::App& app, const url::Url& start_url,
                                    const url::Url& app_url,
                                    bool started_by_autostart) -> Result<void> {
    std::optional<shell::Image> icon;
    if (const auto& context_icon = state->units.context->default_window_icon()) {
      icon = shell::Image{context_icon->width, context_icon->height, context_icon->rgba};
    }
    auto window = build_main_window(app, start_url, app_url, started_by_autostart, std::move(icon));
    if (!window) return std::unexpected(std::move(window.error()));
    return {};
  };
  steps.subscribe_to_links = [state](shell::App& app, const url::Url& app_url) {
    // Fails only for a malformed event name, which this one is not.
    (void)state->units.page_bridge->events().listen(
        desktop::kNewUrlEvent, [&app, app_url](std::string_view, std::string_view payload) {
          open_sign_in_callbacks(app, payload, app_url);
        });
  };
  steps.build_tray = [state](shell::App& app) {
    TrayServices services;
    services.icon = state->units.context->default_window_icon();
    services.show_main_window = show_main_window;
    services.autostart = autostart_control(*state->units.login_start);
    services.install_pending_update = [state](shell::App& target) {
      state->quitting->request_stop();
      update::install_pending_update(*state->pending, state->cache_dir,
                                     handoff_environment(target, state->units),
                                     update::report_to_stderr);
    };
    return app::build_tray(app, std::move(services));
  };
  steps.start_update_loop = [state](shell::App& app) {
    // A copy that could not install an update does not look for one.
    if (!update::updates_installable()) return;
    if (!state->update) {
      update::report_to_stderr(std::string(update::kCheckFailed) + state->update.error().message);
      return;
    }
    app.runtime().spawn([state, &app](std::stop_token runtime_stop) {
      // Either the end of the event loop or the quit, whichever comes first.
      std::stop_source stop;
      const std::stop_callback on_end(runtime_stop, [&stop] { stop.request_stop(); });
      const std::stop_callback on_quit(state->quitting->get_token(),
                                       [&stop] { stop.request_stop(); });
      RuntimeLoopHost host(app, stop.get_token(), state->cache_dir);
      update::run_update_loop(*state->update, host, *state->pending, update::report_to_stderr);
    });
  };
  return steps;
}

shell::SetupHook make_setup_hook(ProgramUnits units, bool started_by_autostart) {
  std::string app_url = units.context->app_url();
  SetupSteps steps = program_setup_steps(std::move(units));
  return [app_url = std::move(app_url), started_by_autostart, steps = std::move(steps)](
             shell::App& app) { return run_setup(app, app_url, started_by_autostart, steps); };
}

}  // namespace zentik::app
