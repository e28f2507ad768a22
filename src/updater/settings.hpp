// What the update client is configured with: the updater section of the application context
// plus the values the program supplies in code (its version, its arguments, the build's platform).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "src/updater/platform.hpp"

namespace zentik::updater {

enum class InstallMode { basic_ui, quiet, passive };

// "basicUi", "quiet", "passive": the names the configuration uses.
[[nodiscard]] std::string_view to_string(InstallMode mode);

// How the installer is started (see installer_command_line.hpp).
struct InstallerSettings {
  InstallMode mode = InstallMode::passive;
  std::vector<std::string> installer_args;  // appended to the installer's own switches
  // The program's own command line without the program path, each argument unchanged; the
  // installer starts the program again with them.
  std::vector<std::string> program_args;
  bool relaunch = true;
};

// The updater section of the configuration ("updater" in the application context).
struct Config {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file's text
  InstallMode install_mode = InstallMode::passive;
  std::vector<std::string> installer_args;
  bool require_signed_version = false;
};

// Reads the section; a missing section is refused like a missing `pubkey`. Unknown keys are
// ignored. Messages are the JSON reader's, e.g. "missing field `pubkey`".
[[nodiscard]] Result<Config> read_config(const json::Value* section);

struct Settings {
  std::string current_version;  // the running program's version, e.g. "0.1.1"
  std::string pubkey;           // base64 of a minisign public-key file's text
  PlatformIdentity platform;
  // Manifest keys to try, in order; empty means platform_keys(platform).
  std::vector<std::string> platform_keys;
  InstallerSettings installer;
  bool require_signed_version = false;
  // For the manifest request and the download alike. An empty user agent is filled in with
  // kUserAgentProduct and the running version.
  http::ClientSettings http;
};

inline constexpr std::string_view kUserAgentProduct = "zentik-updater";

// The client settings for this program: the configuration's key, mode and options, the running
// version, the build's platform and the program's own arguments.
[[nodiscard]] Settings make_settings(const Config& config, std::string current_version,
                                     std::vector<std::string> program_args);

}  // namespace zentik::updater
