// The setup hook: the start-up order of the whole program, run once on the main thread when the
// event loop is ready. In order: install a kept update, parse `APP_URL`, register the link
// scheme, choose the start URL, build the main window, subscribe to incoming links, build the
// tray, start the update loop. A fatal step's error ends setup, and the shell then ends the
// program with "Failed to setup app: " and that error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/url/url.hpp"
#include "bridge/context.hpp"
#include "shell/app.hpp"

namespace zentik::desktop {
class LinkSchemeRegistry;
class LoginStartEntry;
class SingleInstance;
}  // namespace zentik::desktop

namespace zentik::app {

class PageBridge;

inline constexpr std::string_view kAppUrlInvalid = "APP_URL is a valid URL: ";
// After a hand-off whose installer did not start, when the instance lock cannot be had again.
inline constexpr std::string_view kCouldNotTakeLockBack =
    "single_instance could not take the instance lock back: ";

// The steps, each a unit of its own. `program_setup_steps` gives the program's; tests give
// stand-ins to watch the order.
struct SetupSteps {
  // Installs the kept update when there is one; when its installer starts, the process ends here.
  std::function<void(shell::App&)> install_kept_update;
  std::function<Result<void>()> register_link_schemes;  // fatal
  // The links this process was started with; none yet is the same as none at all.
  std::function<std::optional<std::vector<url::Url>>()> current_links;
  std::function<Result<void>(shell::App&, const url::Url& start_url, const url::Url& app_url,
                             bool started_by_autostart)>
      build_main_window;  // fatal
  std::function<void(shell::App&, const url::Url& app_url)> subscribe_to_links;
  std::function<Result<void>(shell::App&)> build_tray;  // fatal
  std::function<void(shell::App&)> start_update_loop;
};

// The target of the first sign-in callback among `links`; `app_url` when there is none.
[[nodiscard]] url::Url choose_start_url(const std::optional<std::vector<url::Url>>& links,
                                        const url::Url& app_url);

// The hook itself. An `app_url` that does not parse ends the program with status 1 after the line
// "APP_URL is a valid URL: <error>"; it is no setup step's failure, and no window exists yet.
[[nodiscard]] Result<void> run_setup(shell::App& app, std::string_view app_url,
                                     bool started_by_autostart, const SetupSteps& steps);

// What the program's steps work with; all of it outlives the application.
struct ProgramUnits {
  const bridge::AppContext* context = nullptr;
  std::shared_ptr<PageBridge> page_bridge;
  desktop::LinkSchemeRegistry* link_scheme = nullptr;
  desktop::LoginStartEntry* login_start = nullptr;
  desktop::SingleInstance* single_instance = nullptr;
  // The program's own arguments (without the program path), for the installer's relaunch.
  std::vector<std::string> arguments;
};

[[nodiscard]] SetupSteps program_setup_steps(ProgramUnits units);

// The installer hand-off's clean-up before it starts the installer. The window state is saved
// already (the quit saves before it installs; at start no window exists yet). What must go is the
// instance lock: the new release is started before this process ends, and it has to become the
// first copy, not forward its launch to us. The tray icon goes too: on Windows the process then
// ends by TerminateProcess, which would leave the icon behind in the notification area.
[[nodiscard]] std::function<void()> before_handoff_exit(shell::App& app,
                                                        desktop::SingleInstance* single_instance);
// When the installer did not start the program carries on (at start) or exits normally (on
// quit); either way it takes the lock back, so that the next launch, a sign-in link among them,
// is handed to it instead of becoming a second copy.
[[nodiscard]] std::function<void()> after_failed_handoff(desktop::SingleInstance* single_instance);

// `run_setup` over the program's steps, as the builder takes a hook.
[[nodiscard]] shell::SetupHook make_setup_hook(ProgramUnits units, bool started_by_autostart);

}  // namespace zentik::app
