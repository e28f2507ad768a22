// The system opener: hands a URL or a path to the user's default handler (the browser for web
// links, the mail program for "mailto:", the file manager for folders), or to a named program,
// and shows files selected in the file manager. The application opens links that leave the
// hosted web application through it.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "shell/extension.hpp"

namespace zentik::desktop {

// As a program name, the same as naming none.
inline constexpr std::string_view kInAppBrowser = "inAppBrowser";

// Allow and deny entries of a page command's scope: glob patterns over the whole text.
struct OpenerScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// What the extension's default permission allows "open_url" to open.
[[nodiscard]] OpenerScope default_url_scope();

// "*" matches any run of characters ("/" included), "?" one character, "[a-z]" and "[!a-z]" one
// character of or outside a set; a "\" makes the next character literal.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

// A page's "open_url" passes when no deny entry of the command's or the global scope matches
// the URL and an allow entry of either does: "Not allowed to open url <url>[ with <program>]".
[[nodiscard]] Result<void> check_open_url(std::string_view url,
                                          std::optional<std::string_view> with,
                                          const OpenerScope& command, const OpenerScope& global);
// The same for "open_path": "Not allowed to open path <path>[ with <program>]".
[[nodiscard]] Result<void> check_open_path(std::string_view path,
                                           std::optional<std::string_view> with,
                                           const OpenerScope& command, const OpenerScope& global);

// The paths by parent folder, folders in the order they first appear; a path without one is
// refused with "Path doesn't have a parent: <path>".
[[nodiscard]] Result<
    std::vector<std::pair<std::filesystem::path, std::vector<std::filesystem::path>>>>
group_by_parent(std::span<const std::filesystem::path> paths);

class SystemOpener final : public shell::Extension {
 public:
  // With a link-click script (the page bridge's), every page of the application runs it.
  explicit SystemOpener(std::optional<std::string> link_click_script = std::nullopt);

  std::string_view name() const override { return "opener"; }
  std::vector<std::string> page_scripts() const override;

  // Opens with the default handler, or with `with` started with the target as its argument.
  // A folder is shown selected in the file manager where one offers that, otherwise opened.
  // Returns once the system has taken the request; nothing waits for the program.
  [[nodiscard]] Result<void> open_url(std::string_view url,
                                      std::optional<std::string_view> with = std::nullopt);
  [[nodiscard]] Result<void> open_path(std::string_view path,
                                       std::optional<std::string_view> with = std::nullopt);
  // Shows each path selected in a file-manager window of its folder.
  [[nodiscard]] Result<void> reveal_items(std::span<const std::filesystem::path> paths);

 private:
  std::optional<std::string> link_click_script_;
};

}  // namespace zentik::desktop
