/*
 * Checks which bridge commands a page may run, and how the patterns behind those grants match.
 * Each row of the decision tables goes through `decide` with a newly built permission table, and
 * the resulting route is flattened to one line of text, so an expected outcome is a plain string.
 * Separate tests then edit a table by hand to show how refusals, window patterns and webview
 * patterns combine. The last part calls `glob_matches` directly, without a table or a caller.
 */
#include "bridge/acl.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "tests/unit/bridge/fakes.hpp"

namespace zentik::bridge {
namespace {

using testing::kAppUrl;

// Builds the table anew on each call, so a test can change its own, as RefusalsOverrideGrants
// does, without touching another case. The text after `<<` is evaluated only when the expectation
// fails, so `error()` is not called on a good result.
PermissionTable program_table() {
  auto pattern = RemotePattern::from_app_url(kAppUrl);
  EXPECT_TRUE(pattern) << pattern.error().message;
  return app_permission_table(*pattern);
}

// Having no address is what makes this caller a local page. The one label serves as both window
// and webview, so a row built here cannot tell which of the two matched; tests that need them
// apart build a Caller by hand.
Caller local(std::string window = "main") {
  return {window, window, std::nullopt};
}

Caller remote(std::string_view address, std::string window = "main") {
  auto url = url::Url::parse(address);
  EXPECT_TRUE(url) << address;
  return {window, window, *url};
}

// What a route comes to, as one text per kind, so that a table can say it.
std::string outcome(const Route& route) {
  if (const auto* run = std::get_if<RunExtensionCommand>(&route)) {
    return "extension " + run->extension + " command " + run->command;
  }
  if (const auto* app = std::get_if<RunApplicationCommand>(&route))
    return "application " + app->command;
  if (std::holds_alternative<FetchChannelData>(route)) return "fetch";
  // `std::get` throws `std::bad_variant_access` if the route holds another kind, so a kind added
  // to Route needs its own branch above; otherwise its cases end in an exception instead of a
  // readable mismatch.
  return "refused: " + std::get<Refuse>(route).message;
}

struct DecisionCase {
  // Either `plugin:`, an extension, `|` and a command, or a bare name for an application command.
  std::string key;
  Caller caller;
  // Compared in full with the text from `outcome`, so it pins the kind of route and its wording
  // together.
  std::string expected;
};

// The plain tests further down share this name but form a suite of their own. These rows run as
// `WindowCommands/Decision` and `EverythingElse/Decision`, so a filter of `Decision.*` leaves them
// out.
class Decision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(Decision, RoutesOrRefuses) {
  const DecisionCase& c = GetParam();
  EXPECT_EQ(outcome(decide(program_table(), c.key, c.caller)), c.expected);
}

// Repeats the key unchanged, with its case and any trailing space, so a row also fails if the key
// were tidied before it is reported.
std::string refused(std::string_view key) {
  return "refused: Command " + std::string(key) + " not allowed by ACL";
}

// The address rows vary one part at a time: `:443` is the https default and passes, `:8443` does
// not, and a host that merely begins or ends with the granted name is refused. `plugin:window` and
// `plugin:window|` show that the prefix is enough to put a key under the table. Neither falls back
// to being an application command, which a local page could call unchecked.
INSTANTIATE_TEST_SUITE_P(
    WindowCommands, Decision,
    ::testing::Values(
        DecisionCase{"plugin:window|close", local(), "extension window command close"},
        DecisionCase{"plugin:window|internal_toggle_maximize", local(),
                     "extension window command internal_toggle_maximize"},
        DecisionCase{"plugin:window|is_maximized", local(),
                     "extension window command is_maximized"},
        DecisionCase{"plugin:window|minimize", local(), "extension window command minimize"},
        DecisionCase{"plugin:window|start_dragging", local(),
                     "extension window command start_dragging"},
        DecisionCase{"plugin:window|toggle_maximize", local(),
                     "extension window command toggle_maximize"},
        // The remote grant: https, exactly the host, the default port, any path/query/fragment.
        DecisionCase{"plugin:window|minimize", remote("https://app.zentik.test/a/b?c=d#e"),
                     "extension window command minimize"},
        DecisionCase{"plugin:window|minimize", remote("https://app.zentik.test:443/"),
                     "extension window command minimize"},
        DecisionCase{"plugin:window|minimize", remote("https://app.zentik.test:8443/"),
                     refused("plugin:window|minimize")},
        DecisionCase{"plugin:window|minimize", remote("http://app.zentik.test/"),
                     refused("plugin:window|minimize")},
        DecisionCase{"plugin:window|minimize", remote("https://evil.test/"),
                     refused("plugin:window|minimize")},
        DecisionCase{"plugin:window|minimize", remote("https://sub.app.zentik.test/"),
                     refused("plugin:window|minimize")},
        DecisionCase{"plugin:window|minimize", remote("https://app.zentik.test.evil.test/"),
                     refused("plugin:window|minimize")},
        // Only the window `main` is granted.
        DecisionCase{"plugin:window|minimize", local("other"), refused("plugin:window|minimize")},
        DecisionCase{"plugin:window|minimize", local("Main"), refused("plugin:window|minimize")},
        // Keys compare exactly.
        DecisionCase{"plugin:Window|minimize", local(), refused("plugin:Window|minimize")},
        DecisionCase{"plugin:window|Minimize", local(), refused("plugin:window|Minimize")},
        DecisionCase{"plugin:window|minimize ", local(), refused("plugin:window|minimize ")},
        DecisionCase{"plugin:window|minimize|again", local(),
                     refused("plugin:window|minimize|again")},
        DecisionCase{"plugin:window", local(), refused("plugin:window")},
        DecisionCase{"plugin:window|", local(), refused("plugin:window|")}));

// The fetch key passes only in its exact spelling; in lower case it is one more extension command
// without a grant. The empty key has no `plugin:` prefix, so it counts as an application command
// with an empty name, which gives `application ` with its trailing space.
INSTANTIATE_TEST_SUITE_P(
    EverythingElse, Decision,
    ::testing::Values(
        // The page commands of the other extensions and of events are all refused.
        DecisionCase{"plugin:event|listen", local(), refused("plugin:event|listen")},
        DecisionCase{"plugin:event|unlisten", local(), refused("plugin:event|unlisten")},
        DecisionCase{"plugin:event|emit", local(), refused("plugin:event|emit")},
        DecisionCase{"plugin:event|emit_to", local(), refused("plugin:event|emit_to")},
        DecisionCase{"plugin:opener|open_url", local(), refused("plugin:opener|open_url")},
        DecisionCase{"plugin:opener|open_path", local(), refused("plugin:opener|open_path")},
        DecisionCase{"plugin:opener|reveal_item_in_dir", local(),
                     refused("plugin:opener|reveal_item_in_dir")},
        DecisionCase{"plugin:updater|check", local(), refused("plugin:updater|check")},
        DecisionCase{"plugin:deep-link|get_current", local(),
                     refused("plugin:deep-link|get_current")},
        DecisionCase{"plugin:deep-link|register", local(), refused("plugin:deep-link|register")},
        DecisionCase{"plugin:deep-link|unregister", local(),
                     refused("plugin:deep-link|unregister")},
        DecisionCase{"plugin:deep-link|is_registered", local(),
                     refused("plugin:deep-link|is_registered")},
        DecisionCase{"plugin:autostart|enable", local(), refused("plugin:autostart|enable")},
        DecisionCase{"plugin:autostart|disable", local(), refused("plugin:autostart|disable")},
        DecisionCase{"plugin:autostart|is_enabled", local(),
                     refused("plugin:autostart|is_enabled")},
        DecisionCase{"plugin:window-state|filename", local(),
                     refused("plugin:window-state|filename")},
        DecisionCase{"plugin:window-state|save_window_state", local(),
                     refused("plugin:window-state|save_window_state")},
        DecisionCase{"plugin:window-state|restore_state", local(),
                     refused("plugin:window-state|restore_state")},
        // The bridge's own fetch needs no grant, from anywhere.
        DecisionCase{"plugin:__VELTO_CHANNEL__|fetch", local(), "fetch"},
        DecisionCase{"plugin:__VELTO_CHANNEL__|fetch", local("other"), "fetch"},
        DecisionCase{"plugin:__VELTO_CHANNEL__|fetch", remote("https://evil.test/"), "fetch"},
        DecisionCase{"plugin:__velto_channel__|fetch", local(),
                     refused("plugin:__velto_channel__|fetch")},
        // Application commands: unchecked from local pages, refused to remote ones.
        DecisionCase{"greet", local(), "application greet"},
        DecisionCase{"greet", local("other"), "application greet"},
        DecisionCase{"greet", remote("https://evil.test/"), refused("greet")},
        DecisionCase{"", local(), "application "}));

TEST(Decision, RefusalsOverrideGrants) {
  PermissionTable table = program_table();
  // A Grant lists its remote pattern, its window patterns and its webview patterns, in that order.
  // Without a remote pattern this entry concerns local pages, and it wins over the table's own
  // grant for `main`.
  table.denied["plugin:window|minimize"].push_back(Grant{std::nullopt, {"main"}, {}});
  EXPECT_EQ(outcome(decide(table, "plugin:window|minimize", local())),
            refused("plugin:window|minimize"));
  // A refusal for local pages leaves the remote grant alone.
  EXPECT_EQ(outcome(decide(table, "plugin:window|minimize", remote("https://app.zentik.test/"))),
            "extension window command minimize");
}

// One matching label is enough for a grant, whether it is the window's or the webview's.
TEST(Decision, WebviewPatternsMatchInsteadOfWindowPatterns) {
  PermissionTable table;
  table.allowed["plugin:x|y"].push_back(Grant{std::nullopt, {"main"}, {"side-*"}});
  // The window `tool` does not match `main`, but the webview `side-panel` matches `side-*`.
  EXPECT_EQ(outcome(decide(table, "plugin:x|y", Caller{"tool", "side-panel", std::nullopt})),
            "extension x command y");
  EXPECT_EQ(outcome(decide(table, "plugin:x|y", Caller{"tool", "panel", std::nullopt})),
            refused("plugin:x|y"));
  // The reverse case: the webview `x` matches nothing, and the window `main` alone brings back the
  // one grant.
  EXPECT_EQ(find_grants(table, "plugin:x|y", Caller{"main", "x", std::nullopt}).size(), 1u);
}

// The pattern keeps the port of the application address. Once that is 8443, the same host without
// a port means 443 for https and no longer matches, while the path `/x` plays no part.
TEST(RemotePattern, ComesFromTheApplicationAddress) {
  auto with_port = RemotePattern::from_app_url("https://localhost:8443");
  // Fatal on failure, because the lines below dereference the pattern.
  ASSERT_TRUE(with_port);
  EXPECT_TRUE(with_port->matches(*url::Url::parse("https://localhost:8443/x")));
  EXPECT_FALSE(with_port->matches(*url::Url::parse("https://localhost/x")));
  EXPECT_FALSE(RemotePattern::from_app_url("not a url"));
}

struct GlobCase {
  std::string pattern;
  std::string text;
  bool matches;
};

class Glob : public ::testing::TestWithParam<GlobCase> {};

TEST_P(Glob, MatchesWholeLabels) {
  const GlobCase& c = GetParam();
  EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

// A pattern must cover the whole text, so `main` matches neither `main2` nor `mai`. `a*b*c` takes
// `axxbyyc` as a, xx, b, yy, c, but fails on `axxbyy`, which has no final c. `?` stands for
// exactly one character, not one byte: the two bytes C3 BC are a single UTF-8 character. A `]`
// placed first in a set is a member of it, and a `[` that is never closed is matched as ordinary
// text.
INSTANTIATE_TEST_SUITE_P(
    Patterns, Glob,
    ::testing::Values(GlobCase{"main", "main", true}, GlobCase{"main", "Main", false},
                      GlobCase{"main", "main2", false}, GlobCase{"main", "mai", false},
                      GlobCase{"*", "", true}, GlobCase{"*", "anything", true},
                      GlobCase{"ma*", "main", true}, GlobCase{"*n", "main", true},
                      GlobCase{"a*b*c", "axxbyyc", true}, GlobCase{"a*b*c", "axxbyy", false},
                      GlobCase{"m?in", "main", true}, GlobCase{"m?in", "min", false},
                      GlobCase{"?", "\xC3\xBC", true}, GlobCase{"[mn]ain", "nain", true},
                      GlobCase{"[!m]ain", "main", false}, GlobCase{"[!m]ain", "rain", true},
                      GlobCase{"[a-z]ain", "main", true}, GlobCase{"[a-z]ain", "Main", false},
                      GlobCase{"[]]", "]", true}, GlobCase{"[", "[", true},
                      GlobCase{"[ab", "[ab", true}));

}  // namespace
}  // namespace zentik::bridge
