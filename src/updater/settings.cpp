/*
 * Reads the updater section of the configuration and joins it with the values the program
 * supplies. read_config maps the JSON onto private section structs, then moves the values into a
 * Config and fills in the defaults. make_settings turns that Config into the client's Settings.
 */
#include "src/updater/settings.hpp"

#include <utility>

namespace zentik::updater {
namespace {

struct WindowsSection {
  // Kept as text so that read_config can tell a missing mode, which falls back to passive, from an
  // unknown one, which is an error.
  std::optional<std::string> install_mode;
  std::vector<std::string> installer_args;
};

Result<void> read_json(json::Node node, WindowsSection& out) {
  json::Fields fields(node);
  fields.optional("installMode", out.install_mode);
  fields.optional("installerArgs", out.installer_args);
  return fields.finish();
}

struct Section {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::optional<WindowsSection> windows;
  bool require_signed_version = false;
};

Result<void> read_json(json::Node node, Section& out) {
  json::Fields fields(node);
  fields.optional("endpoints", out.endpoints);
  fields.required("pubkey", out.pubkey);
  fields.optional("windows", out.windows);
  fields.optional("requireSignedVersion", out.require_signed_version);
  return fields.finish();
}

Result<InstallMode> parse_install_mode(std::string_view text) {
  // Comparing with to_string keeps the accepted names and the printed ones the same. The match is
  // exact, so "basicui" is refused. A new mode has to be added to this list and to the message
  // below.
  for (const auto mode : {InstallMode::basic_ui, InstallMode::quiet, InstallMode::passive}) {
    if (text == to_string(mode)) return mode;
  }
  return fail("unknown variant `" + std::string(text) +
              "`, expected one of `basicUi`, `quiet`, `passive`");
}

}  // namespace

std::string_view to_string(InstallMode mode) {
  switch (mode) {
    case InstallMode::basic_ui:
      return "basicUi";
    case InstallMode::quiet:
      return "quiet";
    case InstallMode::passive:
      break;
  }
  return "passive";
}

Result<Config> read_config(const json::Value* section) {
  if (section == nullptr) return fail("missing field `pubkey`");
  auto read = json::read<Section>(*section);
  if (!read) return std::unexpected(std::move(read.error()));
  Config config{
      .endpoints = std::move(read->endpoints),
      .pubkey = std::move(read->pubkey),
      .install_mode = InstallMode::passive,
      .installer_args = {},
      .require_signed_version = read->require_signed_version,
  };
  // Without this section the mode stays passive and there are no extra installer arguments.
  if (read->windows) {
    if (read->windows->install_mode) {
      auto mode = parse_install_mode(*read->windows->install_mode);
      if (!mode) return std::unexpected(std::move(mode.error()));
      config.install_mode = *mode;
    }
    config.installer_args = std::move(read->windows->installer_args);
  }
  return config;
}

// The endpoints are not carried over, as Settings has no place for them; a caller takes them from
// the Config. `platform_keys` and `http` keep their defaults, so the keys follow from the
// platform.
Settings make_settings(const Config& config, std::string current_version,
                       std::vector<std::string> program_args) {
  Settings settings;
  settings.current_version = std::move(current_version);
  settings.pubkey = config.pubkey;
  settings.platform = current_platform();
  settings.installer = InstallerSettings{
      .mode = config.install_mode,
      .installer_args = config.installer_args,
      .program_args = std::move(program_args),
      .relaunch = true,
  };
  settings.require_signed_version = config.require_signed_version;
  return settings;
}

}  // namespace zentik::updater
