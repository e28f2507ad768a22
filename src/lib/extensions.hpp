// The shell's six extensions as the program registers them. Their order is the order in which the
// shell initialises them, and it matters: the single-instance check comes first, so that a second
// copy ends before any other extension has done anything, and the updater comes last.
#pragma once

#include <memory>
#include <vector>

#include "desktop/link_scheme.hpp"
#include "desktop/login_start.hpp"
#include "desktop/opener.hpp"
#include "desktop/single_instance_extension.hpp"
#include "desktop/window_state_extension.hpp"
#include "shell/extension.hpp"
#include "src/update/updater_extension.hpp"

namespace zentik::app {

struct ProgramExtensions {
  std::unique_ptr<desktop::SingleInstance> single_instance;
  std::unique_ptr<desktop::LinkSchemeRegistry> link_scheme;
  std::unique_ptr<desktop::SystemOpener> opener;
  std::unique_ptr<desktop::WindowState> window_state;
  std::unique_ptr<desktop::LoginStartEntry> login_start;
  std::unique_ptr<update::UpdaterExtension> updater;
};

// Single instance, link scheme, system-browser opener, window state, start at login, updater.
[[nodiscard]] std::vector<std::unique_ptr<shell::Extension>> in_initialisation_order(
    ProgramExtensions extensions);

}  // namespace zentik::app
