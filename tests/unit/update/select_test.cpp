/*
 * Checks when select() offers an update from a manifest and what that update then holds. Most
 * tests pass through decide(), which flattens the three outcomes (a failure, nothing to do, an
 * update) into one string, so that a single comparison covers version, target and URL. The two
 * inputs come from settings() and manifest(), whose entries carry their own platform key in URL
 * and signature, so the result shows which entry was picked.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/updater/client.hpp"

namespace zentik::updater {
namespace {

const PlatformIdentity kWindows{.target = "windows", .arch = "x86_64", .installer_kind = "nsis"};

// The arguments, the key and the signed-version flag play no part in choosing a release; they are
// set so that AssemblesTheUpdateFromManifestAndSettings can find them again in the result.
Settings settings(std::string current, PlatformIdentity platform = kWindows) {
  Settings s;
  s.current_version = std::move(current);
  s.pubkey = "cHVia2V5";
  s.platform = std::move(platform);
  s.installer.program_args = {"--autostart"};
  s.require_signed_version = true;
  return s;
}

json::Value entry(std::string_view name) {
  return {{"url", "https://u.example/" + std::string(name)},
          {"signature", "sig-" + std::string(name)}};
}

json::Value manifest(std::string version, std::initializer_list<std::string_view> keys) {
  // Starting from an explicit object keeps `platforms` an object even when `keys` is empty.
  json::Value platforms = json::Value::object();
  for (const auto key : keys) platforms[std::string(key)] = entry(key);
  return {{"version", std::move(version)}, {"platforms", platforms}};
}

// "none", "error: ...", or "<version> <target> <url>".
std::string decide(const Settings& s, const json::Value& m) {
  // Two levels: the outer result fails on an error, the inner value is empty when nothing is
  // offered. The error has to be ruled out before the inner value is looked at.
  auto update = select(s, m);
  if (!update) return "error: " + update.error().message;
  if (!*update) return "none";
  return (*update)->version + " " + (*update)->target + " " + (*update)->download_url;
}

// In the build metadata rows the dot matters: `build.10` against `build.9` compares 10 with 9 as
// numbers, while `build10` against `build9` is one identifier each, and as text '1' sorts before
// '9'.
TEST(Select, OffersOnlyAStrictlyNewerRelease) {
  const struct {
    const char* current;
    const char* release;
    bool offered;
  } cases[] = {
      {"0.1.1", "0.1.1", false},
      {"0.1.1", "0.1.0", false},
      {"0.1.1", "0.0.9", false},
      {"0.1.1", "0.1.2", true},
      {"0.1.1", "v0.2.0", true},
      {"0.1.1", "1.0.0", true},
      {"0.9.0", "0.10.0", true},  // numerically, not as text
      // Build metadata decides only as the last tie-break.
      {"1.2.0", "1.2.0+build5", true},
      {"1.2.0+build5", "1.2.0", false},
      {"1.2.0+build5", "1.2.0+build6", true},
      {"1.2.0+build.10", "1.2.0+build.9", false},
      {"1.2.0+build10", "1.2.0+build9", true},  // alphanumeric: compared as text
      {"1.2.0+b.1", "1.2.0+b.1.0", true},
      // A pre-release is lower than its release.
      {"1.2.0", "1.2.0-beta.1", false},
      {"1.2.0-beta.1", "1.2.0", true},
      {"1.2.0-beta.2", "1.2.0-beta.10", true},
      {"1.2.0-beta.10", "1.2.0-beta.9", false},
      {"1.2.0-beta", "1.2.0-alpha", false},
      {"1.2.0-1", "1.2.0-alpha", true},  // numeric identifiers below alphanumeric ones
      {"1.2.0-alpha", "1.2.0-alpha.1", true},
      {"1.1.9", "1.2.0-rc.1+build.3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " -> " + c.release);
    // The manifest always holds the first key tried, so only the version can decide the outcome.
    const auto got = decide(settings(c.current), manifest(c.release, {"windows-x86_64-nsis"}));
    if (c.offered) {
      // The version in front is left out of the comparison because its spelling may differ from
      // the release: a leading `v` is dropped.
      EXPECT_TRUE(got.ends_with(" windows-x86_64-nsis https://u.example/windows-x86_64-nsis"))
          << got;
    } else {
      EXPECT_EQ(got, "none");
    }
  }
}

TEST(Select, TriesThePlatformKeysInOrder) {
  const auto s = settings("0.1.1");
  // The generic key comes first in the manifest, yet the installer-specific one wins: the order of
  // preference comes from the settings, not from the manifest.
  EXPECT_EQ(decide(s, manifest("1.4.0", {"windows-x86_64", "windows-x86_64-nsis", "linux-x86_64"})),
            "1.4.0 windows-x86_64-nsis https://u.example/windows-x86_64-nsis");
  EXPECT_EQ(decide(s, manifest("1.4.0", {"windows-x86_64", "linux-x86_64"})),
            "1.4.0 windows-x86_64 https://u.example/windows-x86_64");
  // An entry for another installer kind is no substitute, even with the same target and
  // architecture.
  EXPECT_EQ(decide(s, manifest("1.4.0", {"windows-x86_64-msi", "linux-x86_64"})),
            "error: None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` "
            "were found in the response `platforms` object");
  // Not newer: no key is needed, so a missing one is no error.
  EXPECT_EQ(decide(s, manifest("0.1.1", {"linux-x86_64"})), "none");

  // Without an installer kind a single key, target and architecture, is tried. Keys have to match
  // whole, so longer ones that merely begin with it are passed over.
  const auto unknown =
      settings("0.1.1", {.target = "linux", .arch = "x86_64", .installer_kind = std::nullopt});
  EXPECT_EQ(decide(unknown, manifest("1.4.0", {"linux-x86_64-unknown", "linux-x86_64-appimage"})),
            "error: None of the fallback platforms `[\"linux-x86_64\"]` were found in the "
            "response `platforms` object");

  auto chosen = settings("0.1.1");
  // Explicit keys replace those derived from the platform: the Windows entry would match kWindows,
  // but the second listed key is taken.
  chosen.platform_keys = {"linux-x86_64-appimage", "linux-x86_64"};
  EXPECT_EQ(decide(chosen, manifest("1.4.0", {"linux-x86_64", "windows-x86_64"})),
            "1.4.0 linux-x86_64 https://u.example/linux-x86_64");
}

TEST(Select, UsesTheMapOverTheTopLevelPackage) {
  // The map holds only the second key tried, and still outranks the package at the top level.
  auto both = manifest("1.4.0", {"windows-x86_64"});
  both["url"] = "https://u.example/top";
  both["signature"] = "sig-top";
  EXPECT_EQ(decide(settings("0.1.1"), both),
            "1.4.0 windows-x86_64 https://u.example/windows-x86_64");

  const json::Value single = {
      {"version", "1.4.0"}, {"url", "https://u.example/top"}, {"signature", "sig-top"}};
  // With no map, the first key of the platform is reported as the target although the manifest
  // names none.
  EXPECT_EQ(decide(settings("0.1.1"), single), "1.4.0 windows-x86_64-nsis https://u.example/top");
}

TEST(Select, AssemblesTheUpdateFromManifestAndSettings) {
  json::Value m = manifest("v1.4.0+b7", {"windows-x86_64"});
  m["notes"] = "Faster start";
  m["pub_date"] = "2024-05-01T12:00:00+02:00";
  // An unknown field must not fail the selection, and has to survive in `raw_manifest`.
  m["extra"] = {1, 2, 3};
  auto update = select(settings("0.1.1"), m);
  ASSERT_TRUE(update && *update) << (update ? "none" : update.error().message);
  const auto& u = **update;
  EXPECT_EQ(u.current_version, "0.1.1");
  EXPECT_EQ(u.version, "1.4.0+b7");
  EXPECT_EQ(u.notes, "Faster start");
  ASSERT_TRUE(u.date);
  // The offset is kept as written, not converted to UTC.
  EXPECT_EQ(rfc3339::to_string(*u.date), "2024-05-01T12:00:00+02:00");
  EXPECT_EQ(u.target, "windows-x86_64");
  EXPECT_EQ(u.download_url, "https://u.example/windows-x86_64");
  EXPECT_EQ(u.signature, "sig-windows-x86_64");
  EXPECT_EQ(u.raw_manifest, m);
  // settings() leaves the mode alone, so this is the result when nothing is configured.
  EXPECT_EQ(u.installer.mode, InstallMode::passive);
  EXPECT_EQ(u.installer.program_args, std::vector<std::string>{"--autostart"});
  EXPECT_EQ(u.pubkey, "cHVia2V5");
  EXPECT_TRUE(u.require_signed_version);
}

TEST(Select, RefusesAManifestThatDoesNotRead) {
  EXPECT_EQ(decide(settings("0.1.1"), json::Value{{"platforms", json::Value::object()}}),
            "error: missing field `version`");
  // A current version that does not parse is an error too, although the manifest itself is fine.
  auto s = settings("not a version");
  EXPECT_EQ(decide(s, manifest("1.0.0", {"windows-x86_64"})),
            "error: unexpected character 'n' while parsing major version number");
}

}  // namespace
}  // namespace zentik::updater
