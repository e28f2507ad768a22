#include "desktop/opener.hpp"

#include <algorithm>
#include <system_error>

#include "desktop/opener_platform.hpp"

namespace zentik::desktop {

namespace {

// One "[...]" set at pattern[i] (just after "["). Sets the end to one past "]", or npos when
// the set is not closed and the "[" is an ordinary character.
bool set_matches(std::string_view pattern, std::size_t i, char c, std::size_t& end) {
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  // The first character is taken as a member even when it is "]", so "[]a]" matches "]" or "a".
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    const char low = pattern[i];
    // A "-" right before the closing "]" is an ordinary member: "[a-]" matches "a" or "-".
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      if (low <= c && c <= pattern[i + 2]) matched = true;
      i += 3;
    } else {
      if (low == c) matched = true;
      ++i;
    }
  }
  if (i >= pattern.size()) {
    end = std::string_view::npos;
    return false;
  }
  end = i + 1;
  // For "[!a-c]" and "b", the range sets matched and negated is set too, so the result is false;
  // "d" gives true.
  return matched != negated;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns,
                             [&](const std::string& pattern) { return glob_match(pattern, text); });
}

Result<void> check_scope(std::string_view target, std::optional<std::string_view> with,
                         const OpenerScope& command, const OpenerScope& global,
                         std::string_view refusal) {
  // A deny entry in either scope outweighs allow entries in both, and with no allow entry at all
  // everything is refused.
  const bool denied = any_matches(command.deny, target) || any_matches(global.deny, target);
  const bool allowed = any_matches(command.allow, target) || any_matches(global.allow, target);
  if (!denied && allowed) return {};
  std::string message = std::string(refusal) + std::string(target);
  if (with) message += " with " + std::string(*with);
  return fail(std::move(message));
}

Result<void> open_target(std::string_view target, std::optional<std::string_view> with) {
  // An empty path would otherwise name the working folder and open that.
  if (target.empty()) return fail("nothing to open: the target is empty");
  if (with && *with != kInAppBrowser) return detail::launch_program(*with, target);
  return detail::open_default(target);
}

}  // namespace

OpenerScope default_url_scope() {
  // Matching is by exact character over the whole text, so a "file:" URL fits none of these
  // patterns and is refused.
  return OpenerScope{.allow = {"mailto:*", "tel:*", "http://*", "https://*"}, .deny = {}};
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative, with one backtrack point for the last "*": linear in practice, and no input can
  // make it recurse.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        // Records where the pattern resumes after the "*", which at first matches nothing; a later
        // "*" replaces this point, since it can absorb whatever an earlier one would have.
        star = ++p;
        star_text = t;
        continue;
      }
      if (c == '?') {
        ++p;
        ++t;
        continue;
      }
      if (c == '[') {
        std::size_t end = 0;
        const bool matched = set_matches(pattern, p + 1, text[t], end);
        // A closed set that doesn't match falls through to the backtracking below; an unclosed "["
        // is compared as a plain character.
        if (end != std::string_view::npos) {
          if (matched) {
            p = end;
            ++t;
            continue;
          }
        } else if (text[t] == '[') {
          ++p;
          ++t;
          continue;
        }
      } else {
        // A "\" at the very end of the pattern has nothing to escape and stands for itself.
        const bool escaped = c == '\\' && p + 1 < pattern.size();
        const char literal = escaped ? pattern[p + 1] : c;
        if (literal == text[t]) {
          p += escaped ? 2 : 1;
          ++t;
          continue;
        }
      }
    }
    // On a mismatch the last "*" takes one more character and matching restarts behind it. With
    // "*ab" and "aab", "b" fails against the second "a", so the star takes the first "a" and "ab"
    // then matches.
    if (star == std::string_view::npos) return false;
    p = star;
    t = ++star_text;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<void> check_open_url(std::string_view url, std::optional<std::string_view> with,
                            const OpenerScope& command, const OpenerScope& global) {
  return check_scope(url, with, command, global, "Not allowed to open url ");
}

Result<void> check_open_path(std::string_view path, std::optional<std::string_view> with,
                             const OpenerScope& command, const OpenerScope& global) {
  return check_scope(path, with, command, global, "Not allowed to open path ");
}

// One refused path fails the whole call, so callers never get partial groups.
Result<std::vector<std::pair<std::filesystem::path, std::vector<std::filesystem::path>>>>
group_by_parent(std::span<const std::filesystem::path> paths) {
  std::vector<std::pair<std::filesystem::path, std::vector<std::filesystem::path>>> groups;
  for (const std::filesystem::path& path : paths) {
    std::error_code ec;
    // An empty path stays empty, so the check below refuses it instead of resolving it against the
    // working folder.
    std::filesystem::path absolute =
        path.empty() ? path : std::filesystem::absolute(path, ec).lexically_normal();
    // "dir/" names the folder itself.
    if (!absolute.has_filename() && absolute.has_relative_path()) {
      absolute = absolute.parent_path();
    }
    // A bare root such as "/" has no relative part, and "/a/.." normalises to it, so both are
    // refused.
    if (ec || absolute.empty() || !absolute.has_relative_path()) {
      return fail("Path doesn't have a parent: " + path.string());
    }
    std::filesystem::path parent = absolute.parent_path();
    // Parents are compared after normalising: "/a/b/../c" and "/a/d" share the group "/a".
    auto group = std::ranges::find(groups, parent, [](const auto& g) { return g.first; });
    if (group == groups.end()) {
      groups.emplace_back(std::move(parent), std::vector{std::move(absolute)});
    } else {
      // Items keep their input order, and a path given twice is listed twice.
      group->second.push_back(std::move(absolute));
    }
  }
  return groups;
}

SystemOpener::SystemOpener(std::optional<std::string> link_click_script)
    : link_click_script_(std::move(link_click_script)) {}

std::vector<std::string> SystemOpener::page_scripts() const {
  if (!link_click_script_) return {};
  return {*link_click_script_};
}

Result<void> SystemOpener::open_url(std::string_view url, std::optional<std::string_view> with) {
  return open_target(url, with);
}

Result<void> SystemOpener::open_path(std::string_view path, std::optional<std::string_view> with) {
  return open_target(path, with);
}

Result<void> SystemOpener::reveal_items(std::span<const std::filesystem::path> paths) {
  auto groups = group_by_parent(paths);
  if (!groups) return std::unexpected(std::move(groups.error()));
  for (const auto& [folder, items] : *groups) {
    if (auto shown = detail::reveal_in_folder(folder, items); !shown) return shown;
  }
  return {};
}

}  // namespace zentik::desktop
