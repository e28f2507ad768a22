/*
 * Tests an update that is kept on disk and installed at the next start. keep_update writes the
 * package and its manifest into a directory under the cache, and install_at_start reads them back,
 * checks them, hands the package off and removes the directory. Tests fill that directory through
 * keep_update or by hand with put, may change the configuration in between to imitate a different
 * running program, and then look at the reported lines, the recorded events and whether the
 * directory is gone. The package and the expected messages that differ by system come from the
 * platform header.
 */
#include "src/update/kept_update.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "src/updater/client.hpp"
#include "tests/support/required_tool.hpp"
#include "tests/unit/update/update_test_support.hpp"
// linux/ or win32/, by platform
#include "kept_update_platform.hpp"
#include "test_signer.hpp"

namespace zentik::update {
namespace {

namespace fs = std::filesystem;
using update_test::bytes_of;
using update_test::FakeHandoff;
using update_test::Lines;
using update_test::read_text;
using update_test::TempDir;
using update_test::TestSigner;
using update_test::write_text;

namespace platform = update_test::kept_platform;
using platform::kPackage;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // The order of a directory listing is unspecified, and callers compare with a fixed list.
  std::ranges::sort(names);
  return names;
}

// One signing key serves the whole suite, while the temporary directory, configuration and
// recorders are new for each test.
class KeptUpdate : public testing::Test {
 protected:
  static inline std::unique_ptr<TempDir> keys;
  static inline std::unique_ptr<TestSigner> signer;
  // Filled when no signer could be made, and given as the reason in SetUp.
  static inline std::string unavailable;

  static void SetUpTestSuite() {
    keys = std::make_unique<TempDir>();
    signer = TestSigner::create(keys->path(), unavailable);
  }
  static void TearDownTestSuite() {
    // The signer goes before the directory that was handed to it for its keys.
    signer.reset();
    keys.reset();
  }

  void SetUp() override {
    // Has to come first, since the signer is dereferenced below and is null when it could not be
    // created.
    if (!signer) ZENTIK_NEEDS_TOOL("minisign", unavailable);
    appimage = platform::prepare(temp.path());
    config.settings.current_version = "0.1.1";
    config.settings.pubkey = signer->pubkey();
    config.settings.platform = platform::kPlatform;
    config.settings.installer.program_args = {"--autostart"};
    config.manifest_url = "https://updates.example/desktop/latest.json";
  }

  // The announced version and the signed version are separate parameters, so a test can make them
  // disagree while the signature itself stays valid.
  json::Value manifest(std::string version, std::string_view key = platform::kKey,
                       std::string_view signed_for = "1.4.0") const {
    return {{"version", std::move(version)},
            {"notes", "Faster start"},
            {"pub_date", "2024-05-01T12:00:00Z"},
            {"platforms",
             {{std::string(key),
               {{"url", "https://updates.example/Zentik.AppImage"},
                {"signature",
                 signer->sign(kPackage, "timestamp:1\tversion:" + std::string(signed_for))}}}}}};
  }

  // The update sits in an optional inside a result, hence the two checks. After a failure an empty
  // update is returned, because dereferencing would be undefined.
  updater::AvailableUpdate selected(const json::Value& m) const {
    auto update = updater::select(config.settings, m);
    EXPECT_TRUE(update && *update);
    return update && *update ? **update : updater::AvailableUpdate{};
  }

  // Neither level exists at first, so the code under test must cope with a cache directory that
  // has not been made yet.
  fs::path cache() const { return temp / "cache" / "com.zentik.desktop"; }
  fs::path dir() const { return kept_update_dir(cache()); }

  // Goes around keep_update to build contents that it would not leave behind, such as half an
  // update.
  void put(std::string_view name, std::string_view content) {
    fs::create_directories(dir());
    write_text(dir() / name, content);
  }

  void install_at_start() {
    // The qualification is needed, as the member function has the same name.
    update::install_at_start(config, cache(), fake.environment(temp.path(), appimage),
                             lines.report());
  }

  bool installed() const { return platform::installed(temp.path(), fake); }

  TempDir temp;
  std::optional<fs::path> appimage;  // Linux: the running AppImage the hand-off replaces
  UpdateConfig config;
  FakeHandoff fake;
  Lines lines;
};

TEST_F(KeptUpdate, KeepsThePackageAndTheManifestAsSent) {
  // The odd spacing, the size and the z member show what happens to parts of a manifest that the
  // signature and version checks have no use for.
  const std::string sent = R"({"version":"1.4.0",  "platforms":{")" + platform::kKey +
                           R"(":{"signature":")" + signer->sign(kPackage, "version:1.4.0") +
                           R"(","url":"https://u.example/p","size":12}}, "z":[1,2.5,"é"]})";
  auto document = json::parse_document(sent);
  ASSERT_TRUE(document);
  auto update = updater::select(config.settings, document->root());
  ASSERT_TRUE(update && *update);

  ASSERT_TRUE(keep_update(dir(), **update, bytes_of(kPackage)));
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"package.bin", "release.json"}));
  EXPECT_EQ(read_text(dir() / "package.bin"), kPackage);
  const auto release = read_text(dir() / "release.json");
  EXPECT_EQ(json::parse(release), document->value());
  // White space is normalised, but the whole document is stored, unknown members included.
  EXPECT_EQ(release, json::to_compact_string(document->value()));
  EXPECT_FALSE(release.ends_with('\n'));
}

// Leftovers of an interrupted write and unrelated files must go as well, not only the two files
// that are replaced.
TEST_F(KeptUpdate, ReplacesAnOlderKeptUpdate) {
  put("package.bin", "older");
  put("release.json", "{}");
  put("package.part", "half");
  put("stray", "x");
  ASSERT_TRUE(keep_update(dir(), selected(manifest("1.4.0")), bytes_of(kPackage)));
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"package.bin", "release.json"}));
  EXPECT_EQ(read_text(dir() / "package.bin"), kPackage);
}

TEST_F(KeptUpdate, ReportsWhatCouldNotBeWritten) {
  fs::create_directories(cache().parent_path());
  // A plain file in the way makes creating the directory fail for root too, which permission bits
  // would not do.
  write_text(cache(), "a file where the cache directory should be");
  auto kept = keep_update(dir(), selected(manifest("1.4.0")), bytes_of(kPackage));
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.error().message.starts_with("could not create " + dir().string() + ": "))
      << kept.error().message;
}

TEST_F(KeptUpdate, IsInstalledAtStartWhenNewerAndGenuine) {
  // The manifest says v1.4.0 and the signature 1.4.0; the leading v must not count as a
  // difference.
  ASSERT_TRUE(keep_update(dir(), selected(manifest("v1.4.0")), bytes_of(kPackage)));
  install_at_start();
  // The message is evaluated only on failure, when there is a first line to show.
  EXPECT_TRUE(lines.lines.empty()) << lines.lines.front();
  EXPECT_TRUE(installed());
  // Nothing may be left for the next start, or the same update would be looked at again.
  EXPECT_FALSE(fs::exists(dir()));
  ASSERT_EQ(fake.starter->launches.size(), 1u);
  platform::expect_start(temp.path(), fake.starter->launches[0]);
  EXPECT_EQ(fake.events.back(), "exit 0");
}

TEST_F(KeptUpdate, IsRemovedSilentlyWhenUnusableOrNotNewer) {
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"no directory", [] {}},
      {"empty directory", [&] { fs::create_directories(dir()); }},
      {"package only", [&] { put("package.bin", kPackage); }},
      {"release only", [&] { put("release.json", json::to_compact_string(manifest("1.4.0"))); }},
      {"release not JSON",
       [&] {
         put("package.bin", kPackage);
         put("release.json", "{\"version\":\"1.4.0\",");
       }},
      {"release is a directory",
       [&] {
         put("package.bin", kPackage);
         fs::create_directories(dir() / "release.json");
       }},
      {"partly written",
       [&] {
         put("package.part", kPackage.substr(0, 5));
         put("release.part", "{");
       }},
      {"the running version",
       [&] {
         // The update is selected while 0.1.1 is running and the version raised afterwards; the
         // other way round, select would offer nothing to keep.
         ASSERT_TRUE(keep_update(dir(), selected(manifest("1.4.0")), bytes_of(kPackage)));
         config.settings.current_version = "1.4.0";
       }},
      {"an older version",
       [&] {
         ASSERT_TRUE(keep_update(dir(), selected(manifest("1.4.0")), bytes_of(kPackage)));
         config.settings.current_version = "2.0.0";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew each time because the last cases change it. The directory needs no reset, as each
    // start is expected to remove it.
    config.settings.current_version = "0.1.1";
    // An ASSERT inside arrange leaves only the lambda, so the checks below still run.
    c.arrange();
    install_at_start();
    EXPECT_TRUE(lines.lines.empty()) << lines.lines.front();
    EXPECT_FALSE(fs::exists(dir()));
    EXPECT_TRUE(fake.events.empty());
    EXPECT_FALSE(installed());
  }
  // Without a cache directory there is nothing to look at, and nothing is touched.
  put("package.bin", kPackage);
  update::install_at_start(config, std::nullopt, fake.environment(temp.path(), appimage),
                           lines.report());
  // Shows that the package put there by hand is still in place, so the cleaning depends on being
  // given the cache directory.
  EXPECT_TRUE(fs::exists(dir() / "package.bin"));
}

TEST_F(KeptUpdate, ReportsAKeptUpdateThatFailsAndStartsNormally) {
  // The prefix tells how far the start got: reading covers the manifest and building the client,
  // installing covers the signature check and the hand-off.
  const std::string read = "could not read the kept update: ";
  const std::string install = "could not install the kept update: ";
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string line;
  } cases[] = {
      {"package altered after keeping",
       [&] {
         ASSERT_TRUE(keep_update(dir(), selected(manifest("1.4.0")), bytes_of(kPackage)));
         write_text(dir() / "package.bin", kPackage + "!");
       },
       install + "The signature verification failed"},
      {"signed for another version",
       [&] {
         // The package and its signature match here, so only the version inside the signed comment
         // can give the mismatch away.
         ASSERT_TRUE(keep_update(dir(), selected(manifest("1.4.0", platform::kKey, "1.3.0")),
                                 bytes_of(kPackage)));
       },
       install + "The update was signed for version 1.3.0 but the update endpoint announced "
                 "version 1.4.0. The endpoint response may have been tampered with to force "
                 "installing a different release."},
      {"no key for this build",
       [&] {
         // Written by hand, since selected() would already fail for a manifest without this
         // build's key.
         put("package.bin", kPackage);
         put("release.json", json::to_compact_string(manifest("1.4.0", platform::kOtherKey)));
       },
       read + platform::kFallbackMessage},
      {"version given twice",
       [&] {
         put("package.bin", kPackage);
         // The message shows that name is read as another spelling of version, so giving both
         // counts as a duplicate.
         put("release.json", R"({"name":"1.4.0","version":"1.4.0"})");
       },
       read + "duplicate field `version`"},
      {"client cannot be built",
       [&] {
         // Kept under a valid address first; the plain http address is then met only when the
         // client is built at start.
         ASSERT_TRUE(keep_update(dir(), selected(manifest("1.4.0")), bytes_of(kPackage)));
         config.manifest_url = "http://updates.example/desktop/latest.json";
       },
       read + "The configured updater endpoint must use a secure protocol like `https`."},
      {"a package for another system",
       [&] {
         put("package.bin", platform::kForeignPackage);
         auto m = manifest("1.4.0");
         // Signed anew so that the foreign package passes the signature check and the refusal
         // comes from the hand-off.
         m["platforms"][platform::kKey]["signature"] =
             signer->sign(platform::kForeignPackage, "version:1.4.0");
         put("release.json", json::to_compact_string(m));
       },
       install + platform::kForeignMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One case changes the address and each case reports a line, so both are reset before
    // arranging.
    config.manifest_url = "https://updates.example/desktop/latest.json";
    lines.lines.clear();
    c.arrange();
    install_at_start();
    EXPECT_EQ(lines.lines, std::vector<std::string>{c.line});
    EXPECT_FALSE(fs::exists(dir()));
    // All these failures come before the clean-up, unlike a failed start, so the program carries
    // on with nothing to take back.
    EXPECT_TRUE(fake.events.empty());
    EXPECT_FALSE(installed());
  }
}

TEST_F(KeptUpdate, ReportsAHandOffThatFails) {
  ASSERT_TRUE(keep_update(dir(), selected(manifest("1.4.0")), bytes_of(kPackage)));
  fake.starter->answer = fail("could not start the installer: Exec format error");
  install_at_start();
  EXPECT_EQ(lines.lines, std::vector<std::string>{"could not install the kept update: could not "
                                                  "start the installer: Exec format error"});
  // A failing update is dropped too, so the next start does not try it again.
  EXPECT_FALSE(fs::exists(dir()));
  // The clean-up, the start and the clean-up undone for the program that starts on; no exit.
  ASSERT_EQ(fake.events.size(), 3u);
  EXPECT_EQ(fake.events.front(), "before exit");
  // Only the beginning is compared, because the path that follows differs by platform.
  EXPECT_TRUE(fake.events[1].starts_with("start "));
  EXPECT_EQ(fake.events.back(), "after failed start");
}

}  // namespace
}  // namespace zentik::update
