#include "src/lib/run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "base/log.hpp"
#include "bridge/context.hpp"
#include "desktop/link_scheme.hpp"
#include "desktop/login_start.hpp"
#include "desktop/opener.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/single_instance_extension.hpp"
#include "desktop/window_state_extension.hpp"
#include "shell/app.hpp"
#include "shell/app_builder.hpp"
#include "src/lib/context_thread.hpp"
#include "src/lib/download_notice.hpp"
#include "src/lib/extensions.hpp"
#include "src/lib/main_window.hpp"
#include "src/lib/page_bridge.hpp"
#include "src/lib/setup.hpp"
#include "src/lib/sign_in.hpp"

namespace zentik::app {

namespace {

[[noreturn]] void end_with(std::string line, int status) {
  log::write_line(line);
  std::exit(status);
}

}  // namespace

bool started_by_autostart(std::span<const std::string> command_line) {
  return std::ranges::find(command_line, kAutostartArgument) != command_line.end();
}

void run() {
  // First, so that every line of this run, a second copy's included, reaches the log.
  log::open_default_file(bridge::kIdentifier);
  const std::vector<std::string> command_line = process_command_line();
  const bool autostart = started_by_autostart(command_line);

  // The single-instance extension's check, made before anything sets up the display or the web
  // engine: a second copy forwards its launch to the first and ends here, at the cost of little
  // more than starting a process.
  std::optional<desktop::InstanceClaim> claim = desktop::check_single_instance(bridge::kIdentifier);
  if (!claim) std::exit(0);

  // Built before the extensions are made, since they are made with the context's settings.
  const bridge::AppContext context = build_context_on_thread(
      [] { return bridge::AppContext::create(bridge::compiled_deployment()); });

  auto page_bridge = std::make_shared<PageBridge>(context);

  auto schemes = desktop::read_configured_schemes(context.extension_settings("deep-link"));
  if (!schemes) end_with(std::string(kCannotBuildApp) + schemes.error().message, 1);
  auto link_scheme = std::make_unique<desktop::LinkSchemeRegistry>(
      *std::move(schemes), command_line,
      [page_bridge](std::string_view event, std::string_view payload) {
        return page_bridge->emit(event, payload);
      },
      desktop::make_user_scheme_registrar(context.product_name(), context.identifier()));
  auto login_start = std::make_unique<desktop::LoginStartEntry>(desktop::make_autostart_store(
      std::string(context.product_name()), {std::string(kAutostartArgument)}));

  ProgramUnits units;
  units.context = &context;
  units.page_bridge = page_bridge;
  units.link_scheme = link_scheme.get();
  units.login_start = login_start.get();
  if (!command_line.empty()) units.arguments.assign(command_line.begin() + 1, command_line.end());

  auto single_instance = std::make_unique<desktop::SingleInstance>(
      [link_scheme = link_scheme.get()](shell::App&, std::span<const std::string> arguments) {
        link_scheme->take_link_from_arguments(arguments);
      },
      SecondLaunchHandler{}, std::move(claim));
  units.single_instance = single_instance.get();

  auto opener = std::make_unique<desktop::SystemOpener>();
  shell::AppBuilder builder;
  builder.on_download_finished(download_notice(*opener));
  for (auto& extension : in_initialisation_order(ProgramExtensions{
           .single_instance = std::move(single_instance),
          .link_scheme = std::move(link_scheme),
          // Link-click interception is on: the page bridge's scripts carry the opener's
          // link-click script into every page, so the extension adds no second copy of it.
           .opener = std::move(opener),
          // ".window-state.json"; size, position, maximized and full screen, never visibility
          // or decorations.
           .window_state = std::make_unique<desktop::WindowState>(),
          .login_start = std::move(login_start),
          .updater = std::make_unique<update::UpdaterExtension>(),
       })) {
    builder.extension(std::move(extension));
  }

  builder.on_window_event(main_window_event_rule);
  builder.setup(make_setup_hook(std::move(units), autostart));
  PageBridge::install(page_bridge, builder);

  // The installed desktop entry is "<package name>.desktop": the window goes by the same name.
  // (The entry named after the identifier is the link scheme's hidden per-user handler; it must
  // not be what the shell shows for the window.)
  auto app = std::move(builder).build(
      shell::AppConfig{std::string(context.identifier()), std::string(bridge::kPackageName)});
  if (!app) end_with(std::string(kCannotBuildApp) + app.error().message, 1);
  page_bridge->attach(**app);

  auto status = (*app)->run();
  // The windows and the engine go before the process ends; nothing below needs them.
  app->reset();
  if (!status) end_with(status.error().message, 1);
  std::exit(*status);
}

}  // namespace zentik::app
