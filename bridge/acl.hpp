// Which page may call which command: the permission table, and the decision taken for every call
// whose invoke key the bridge has accepted. Deny by default: a key that is not in the table, or
// whose grants all fail to match, is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/url/url.hpp"

namespace zentik::bridge {

// The one data-fetch command of the bridge itself; it needs no grant.
inline constexpr std::string_view kFetchChannelDataCommand = "plugin:__VELTO_CHANNEL__|fetch";

// The remote pages a grant admits, from `APP_URL`: its scheme, exactly its host and its port (the
// default port when it names none), with any path, query and fragment.
struct RemotePattern {
  std::string scheme;
  std::string hostname;
  std::optional<std::uint16_t> port;  // nullopt: the scheme's default port

  // `app_url` is an origin without a path, such as "https://app.zentik.com".
  [[nodiscard]] static Result<RemotePattern> from_app_url(std::string_view app_url);
  [[nodiscard]] bool matches(const url::Url& page) const;
};

struct Grant {
  // Empty: the application's own (local) pages only. Set: remote pages this pattern accepts.
  std::optional<RemotePattern> remote;
  std::vector<std::string> windows;  // glob patterns for the calling window's label
  std::vector<std::string>
      webviews;  // glob patterns the calling web view's label may match instead
};

struct PermissionTable {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  // Refusals that override grants; empty in this program.
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
};

// This program's table: the six window commands, each for the window `main`, from local pages
// and from remote pages that `app_pages` accepts.
[[nodiscard]] PermissionTable app_permission_table(const RemotePattern& app_pages);

// The caller of one call, as the permission check sees it.
struct Caller {
  std::string window_label;
  std::string webview_label;
  // nullopt for a local caller (an application page, see caller.hpp), else the caller's URL.
  std::optional<url::Url> remote_url;
};

// Glob matching over whole labels: "*" any run of characters, "?" one character, "[abc]",
// "[a-z]" and "[!abc]" one character of (or not of) a set.
[[nodiscard]] bool glob_matches(std::string_view pattern, std::string_view text);

// The grants of `key` that apply to `caller`; empty when the call is not permitted.
[[nodiscard]] std::vector<const Grant*> find_grants(const PermissionTable& table,
                                                    std::string_view key, const Caller& caller);

// What happens to a call.
struct RunExtensionCommand {
  std::string extension;  // "window" in "plugin:window|minimize"
  std::string command;    // "minimize"
};
struct RunApplicationCommand {
  std::string command;  // the bare key
};
struct FetchChannelData {};
struct Refuse {
  std::string message;  // "Command <key> not allowed by ACL"
};
using Route = std::variant<RunExtensionCommand, RunApplicationCommand, FetchChannelData, Refuse>;

[[nodiscard]] Route decide(const PermissionTable& table, std::string_view key,
                           const Caller& caller);

// "Command <key> not found": the answer when no handler takes a routed command.
[[nodiscard]] std::string command_not_found(std::string_view key);

}  // namespace zentik::bridge
