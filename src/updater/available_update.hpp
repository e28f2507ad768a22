// The result of an update check: a release that is newer than the running program, with the
// package that applies to this build.
#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/rfc3339.hpp"
#include "src/updater/settings.hpp"

namespace zentik::updater {

struct AvailableUpdate {
  std::string current_version;  // the running program's
  std::string version;          // canonical form of the release's version ("1.4.0")
  std::optional<std::string> notes;
  std::optional<rfc3339::DateTime> date;
  std::string target;  // the platform key used, e.g. "windows-x86_64-nsis"
  std::string download_url;
  std::string signature;     // base64 of the minisign signature file's text, as the manifest has it
  json::Value raw_manifest;  // the manifest as it was read; all of the above follows from it
  InstallerSettings installer;
  // From the client settings, so that the package can be verified again at any later time.
  std::string pubkey;
  bool require_signed_version = false;
};

}  // namespace zentik::updater
