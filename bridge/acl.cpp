/*
 * Decides what becomes of a command that a page sends: run it, refuse it or fetch channel data.
 * The route depends on the shape of the command key and on whether the permission table holds a
 * grant that applies to the caller. A grant applies when its context fits the page's address and
 * one of its glob patterns fits the webview or window label. Nothing here runs a command or keeps
 * state between calls.
 */
#include "bridge/acl.hpp"

#include <algorithm>
#include <array>

#include "bridge/utf8.hpp"

namespace zentik::bridge {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

constexpr std::array<std::string_view, 6> kWindowCommands = {
    "plugin:window|close",          "plugin:window|internal_toggle_maximize",
    "plugin:window|is_maximized",   "plugin:window|minimize",
    "plugin:window|start_dragging", "plugin:window|toggle_maximize",
};

// The index one past the "]" closing the set that opens at pattern[open], or 0 when the "[" is
// not closed (and then stands for itself). A "]" first in the set is one of its members.
std::size_t set_end(const std::u32string& pattern, std::size_t open) {
  // In "[]a]" the first "]" is skipped as a member, so the set that opens at 0 ends at 4. A real
  // end is never 0, which leaves that value free for an unclosed set.
  std::size_t i = open + 1;
  if (i < pattern.size() && pattern[i] == U'!') ++i;
  if (i < pattern.size() && pattern[i] == U']') ++i;
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == U']') return i + 1;
  }
  return 0;
}

bool set_contains(const std::u32string& pattern, std::size_t open, std::size_t end, char32_t c) {
  const std::size_t close = end - 1;
  std::size_t i = open + 1;
  const bool negated = pattern[i] == U'!';
  if (negated) ++i;
  bool found = false;
  while (i < close) {
    // A range needs a character after the "-" inside the set: "[a-c]" spans a to c, while in
    // "[a-]" i + 2 lands on the closing "]" and both characters stand for themselves. A reversed
    // range such as "[c-a]" holds nothing.
    if (i + 2 < close && pattern[i + 1] == U'-') {
      found = found || (pattern[i] <= c && c <= pattern[i + 2]);
      i += 3;
    } else {
      found = found || pattern[i] == c;
      ++i;
    }
  }
  return found != negated;
}

// Local and remote grants do not stand in for each other: a grant without a pattern fits only a
// caller without a remote address.
bool context_matches(const Grant& grant, const Caller& caller) {
  if (!grant.remote) return !caller.remote_url.has_value();
  return caller.remote_url.has_value() && grant.remote->matches(*caller.remote_url);
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns,
                             [label](const std::string& p) { return glob_matches(p, label); });
}

bool grant_applies(const Grant& grant, const Caller& caller) {
  return context_matches(grant, caller) && (any_matches(grant.webviews, caller.webview_label) ||
                                            any_matches(grant.windows, caller.window_label));
}

}  // namespace

Result<RemotePattern> RemotePattern::from_app_url(std::string_view app_url) {
  auto url = url::Url::parse(app_url);
  if (!url) return std::unexpected(std::move(url.error()));
  if (!url->has_host() || url->hostname().empty()) {
    return fail("the application address " + std::string(app_url) + " has no host");
  }
  return RemotePattern{std::string(url->scheme()), url->hostname(), url->port()};
}

// The three parts must be equal, with no globbing, so a subdomain or another port does not match;
// path and query play no part.
bool RemotePattern::matches(const url::Url& page) const {
  return page.scheme() == scheme && page.hostname() == hostname && page.port() == port;
}

PermissionTable app_permission_table(const RemotePattern& app_pages) {
  PermissionTable table;
  // Two grants per command, because context_matches() keeps the cases apart: one for callers
  // without a remote address, one for pages at the application's address.
  for (std::string_view key : kWindowCommands) {
    table.allowed.emplace(key, std::vector<Grant>{
                                   Grant{std::nullopt, {"main"}, {}},
                                   Grant{app_pages, {"main"}, {}},
                               });
  }
  return table;
}

bool glob_matches(std::string_view pattern_text, std::string_view text_utf8) {
  const std::u32string pattern = detail::decode_utf8(pattern_text);
  const std::u32string text = detail::decode_utf8(text_utf8);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t p = 0;
  std::size_t t = 0;
  // On a mismatch, the last "*" takes one more character and matching resumes after it.
  std::size_t star = kNone;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char32_t pc = pattern[p];
      if (pc == U'*') {
        // The star starts out taking nothing. For "*ab" on "aab", the second "a" fails against
        // "b", so matching resumes at p = 1 and t = 1 and succeeds. Only the latest star is kept,
        // since giving an earlier one more text cannot help.
        star = p++;
        star_text = t;
        continue;
      }
      if (pc == U'?') {
        ++p;
        ++t;
        continue;
      }
      if (pc == U'[') {
        if (const std::size_t end = set_end(pattern, p); end != 0) {
          if (set_contains(pattern, p, end, text[t])) {
            p = end;
            ++t;
            continue;
          }
        } else if (text[t] == U'[') {
          ++p;
          ++t;
          continue;
        }
      } else if (pc == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    // Also reached when the pattern is used up but text remains, as with "a" on "ab".
    if (star == kNone) return false;
    p = star + 1;
    t = ++star_text;
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

// The pointers refer into the table, so it must outlive them unchanged. A single denied grant that
// applies outweighs all allowed ones.
std::vector<const Grant*> find_grants(const PermissionTable& table, std::string_view key,
                                      const Caller& caller) {
  if (auto denied = table.denied.find(key); denied != table.denied.end()) {
    if (std::ranges::any_of(denied->second,
                            [&](const Grant& g) { return grant_applies(g, caller); })) {
      return {};
    }
  }
  std::vector<const Grant*> grants;
  if (auto allowed = table.allowed.find(key); allowed != table.allowed.end()) {
    for (const Grant& grant : allowed->second) {
      if (grant_applies(grant, caller)) grants.push_back(&grant);
    }
  }
  return grants;
}

Route decide(const PermissionTable& table, std::string_view key, const Caller& caller) {
  const bool permitted = !find_grants(table, key, caller).empty();
  const std::string not_allowed = "Command " + std::string(key) + " not allowed by ACL";

  if (key.starts_with(kPluginPrefix)) {
    const std::string_view rest = key.substr(kPluginPrefix.size());
    // "plugin:window|close" gives the extension "window" and the command "close". Without a bar
    // the whole rest is the extension and the command stays empty.
    const std::size_t bar = rest.find('|');
    const std::string_view extension = rest.substr(0, bar);
    std::string_view command;
    if (bar != std::string_view::npos) {
      command = rest.substr(bar + 1);
      command = command.substr(0, command.find('|'));
    }
    // Tested before permitted, so fetching channel data needs no grant.
    if (key == kFetchChannelDataCommand) return FetchChannelData{};
    if (!permitted) return Refuse{not_allowed};
    return RunExtensionCommand{std::string(extension), std::string(command)};
  }

  // The application's own commands are open to its own pages without a grant.
  if (!permitted && caller.remote_url) return Refuse{not_allowed};
  // Reached with a grant, or without one by a caller that has no remote address. Whether the
  // command exists is not checked here.
  return RunApplicationCommand{std::string(key)};
}

std::string command_not_found(std::string_view key) {
  return "Command " + std::string(key) + " not found";
}

}  // namespace zentik::bridge
