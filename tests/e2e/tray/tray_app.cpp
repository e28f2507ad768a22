// A stand-in for the program in the tray's real tests: the application with the window-state and
// start-at-login extensions, one window "main" and the tray, put together as the program does.
//
//   e2e_tray_app [--autostart]
// With ZENTIK_TEST_RELABEL set, the quit item is relabelled from a background task once the
// tray is up, as the update loop does after a download; "relabelled" is printed when done.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "bridge/context.hpp"
#include "desktop/login_start.hpp"
#include "desktop/window_state_extension.hpp"
#include "shell/app.hpp"
#include "shell/app_builder.hpp"
#include "src/lib/main_window.hpp"
#include "src/lib/tray.hpp"

using namespace zentik;

int main(int argc, char** argv) {
  bool hidden = false;
  for (int i = 1; i < argc; ++i) hidden = hidden || std::string_view(argv[i]) == "--autostart";

  auto login = std::make_unique<desktop::LoginStartEntry>(
      desktop::make_autostart_store("Zentik", {"--autostart"}));
  desktop::LoginStartEntry& entry = *login;

  shell::AppBuilder builder;
  builder.extension(std::make_unique<desktop::WindowState>()).extension(std::move(login));
  builder.on_window_event(app::main_window_event_rule);
  builder.setup([&entry, hidden](shell::App& app) -> Result<void> {
    shell::WindowOptions options;
    options.label = "main";
    options.url = "about:blank";
    options.title = "Zentik";
    options.inner_size = {640, 480};
    options.visible = !hidden;
    if (auto window = app.create_window(std::move(options)); !window) {
      return std::unexpected(window.error());
    }

    app::TrayServices services;
    if (auto icon = bridge::load_default_window_icon()) services.icon = std::move(*icon);
    services.show_main_window = app::show_main_window;
    services.autostart = app::autostart_control(entry);
    if (auto built = app::build_tray(app, std::move(services)); !built) return built;

    if (std::getenv("ZENTIK_TEST_RELABEL") != nullptr) {
      app.runtime().spawn([&app](std::stop_token) {
        app::relabel_quit_item(app);
        std::puts("relabelled");
        std::fflush(stdout);
      });
    }
    std::puts("ready");
    std::fflush(stdout);
    return {};
  });

  auto app = std::move(builder).build({"com.zentik.desktop"});
  if (!app) {
    std::fprintf(stderr, "error while building the Zentik desktop app: %s\n",
                 app.error().message.c_str());
    return 1;
  }
  auto status = (*app)->run();
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().message.c_str());
    return 1;
  }
  return *status;
}
