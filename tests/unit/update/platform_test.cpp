/*
 * Checks the platform keys an update is looked up under, the detection of a running AppImage, the
 * cache folder and the reading of the updater's configuration. Detection and cache folder depend
 * on environment variables, which the tests set through ScopedEnv for one block at a time. The
 * environment belongs to the whole process, so these tests must not run in parallel threads. The
 * AppImage rules themselves are tested on plain paths, without touching the environment.
 */
#include "src/updater/platform.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "src/update/cache_dir.hpp"
#include "src/updater/settings.hpp"
#include "tests/unit/update/update_test_support.hpp"

namespace zentik::updater {
namespace {

namespace fs = std::filesystem;
using update_test::TempDir;

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied before the change, because the pointer from getenv may no longer be
  // valid after setenv or unsetenv. No value means that the variable is removed, which is not the
  // same as setting it to an empty string.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that did not exist before is removed again, not left empty. Guards in one scope are
  // destroyed in reverse order, so nested changes unwind correctly.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, perhaps over a later change.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Just the pointer is kept, so the name must outlive the guard; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// The order matters: the more specific key comes first, so an entry for the installer kind is
// preferred to the bare one. Without a kind there is a single key.
TEST(Platform, KeysGoFromTheInstallerKindToTheBareTarget) {
  EXPECT_EQ(platform_keys({.target = "windows", .arch = "x86_64", .installer_kind = "nsis"}),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_keys({.target = "linux", .arch = "x86_64", .installer_kind = std::nullopt}),
            (std::vector<std::string>{"linux-x86_64"}));
}

TEST(Platform, LinuxIsAnAppImageOnlyWhenRunningFromOne) {
  // The test program's own path, which the last block passes off as the AppImage.
  const auto exe = fs::read_symlink("/proc/self/exe");
  {
    // Removed explicitly, so the result holds even if the tests are themselves started from an
    // AppImage.
    const ScopedEnv appimage("APPIMAGE", std::nullopt);
    EXPECT_EQ(
        current_platform(),
        (PlatformIdentity{.target = "linux", .arch = "x86_64", .installer_kind = std::nullopt}));
    EXPECT_FALSE(running_appimage());
  }
  {
    // What a program started from another AppImage inherits.
    TempDir temp;
    update_test::write_text(temp / "Other.AppImage", "x");
    // The named image exists, but this program is neither that file nor inside the given mount, so
    // the variables alone must not count as proof.
    const ScopedEnv appimage("APPIMAGE", (temp / "Other.AppImage").string());
    const ScopedEnv appdir("APPDIR", (temp / "mount").string());
    EXPECT_EQ(current_platform().installer_kind, std::nullopt);
  }
  {
    const ScopedEnv appimage("APPIMAGE", exe.string());
    // With no mount given, detection can succeed only because APPIMAGE names the running file.
    const ScopedEnv appdir("APPDIR", std::nullopt);
    EXPECT_EQ(current_platform().installer_kind, "appimage");
    EXPECT_EQ(running_appimage(), exe);
  }
}

// The image here is a plain text file, so the answer rests on the paths and not on the file's
// content.
TEST(Platform, AnAppImageIsRecognisedByTheFileOrByItsMount) {
  TempDir temp;
  const fs::path image = temp / "Zentik.AppImage";
  const fs::path mount = temp / ".mount_Zentik";
  fs::create_directories(mount / "usr" / "bin");
  update_test::write_text(image, "image");
  update_test::write_text(mount / "usr" / "bin" / "zentik", "program");
  update_test::write_text(temp / "other", "program");
  // Its path differs from the image's, so the case using it passes only if links are resolved
  // before comparing.
  fs::create_symlink(image, temp / "link.AppImage");

  // With an `appdir`, the program must lie below it, compared by whole path components:
  // ".mount_Zen" is a prefix of ".mount_Zentik" as text but not its parent. A mount at "/" would
  // contain every program and so proves nothing. The image must also be an absolute path to an
  // existing regular file, whatever the mount says.
  const struct {
    const char* name;
    fs::path appimage;
    std::optional<fs::path> appdir;
    fs::path exe;
    bool running;
  } cases[] = {
      {"the image itself", image, std::nullopt, image, true},
      {"through a link", temp / "link.AppImage", std::nullopt, image, true},
      {"inside its mount", image, mount, mount / "usr" / "bin" / "zentik", true},
      {"mount with a trailing slash", image, fs::path(mount.string() + "/"),
       mount / "usr" / "bin" / "zentik", true},
      {"outside the mount", image, mount, temp / "other", false},
      {"the mount directory itself", image, mount, mount, false},
      {"a mount at the root", image, fs::path("/"), mount / "usr" / "bin" / "zentik", false},
      {"a sibling with the mount's name as prefix", image, temp / ".mount_Zen",
       mount / "usr" / "bin" / "zentik", false},
      {"no such image", temp / "missing.AppImage", mount, mount / "usr" / "bin" / "zentik", false},
      {"a relative name", fs::path("Zentik.AppImage"), mount, mount / "usr" / "bin" / "zentik",
       false},
      {"a directory", mount, std::nullopt, mount, false},
      {"empty", fs::path(), mount, mount / "usr" / "bin" / "zentik", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::names_running_appimage(c.appimage, c.appdir, c.exe), c.running);
  }
}

TEST(CacheDir, FollowsTheXdgRules) {
  // Fixed for the whole test, so the fallback path does not depend on who runs it.
  const ScopedEnv home("HOME", "/home/ann");
  {
    const ScopedEnv xdg("XDG_CACHE_HOME", "/var/cache/ann");
    EXPECT_EQ(update::app_cache_dir("com.zentik.desktop"),
              fs::path("/var/cache/ann/com.zentik.desktop"));
  }
  {
    // The XDG rules demand absolute paths, so a relative one is treated as if it were unset.
    const ScopedEnv xdg("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(update::app_cache_dir("com.zentik.desktop"),
              fs::path("/home/ann/.cache/com.zentik.desktop"));
  }
  {
    const ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
    EXPECT_EQ(update::app_cache_dir("com.zentik.desktop"),
              fs::path("/home/ann/.cache/com.zentik.desktop"));
  }
}

TEST(Config, ReadsTheUpdaterSection) {
  // As the application context holds it.
  const json::Value section = {
      {"endpoints", json::Value::array()},
      {"pubkey", "cHVia2V5"},
      {"windows", {{"installMode", "passive"}}},
  };
  auto config = read_config(&section);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_TRUE(config->endpoints.empty());
  EXPECT_EQ(config->pubkey, "cHVia2V5");
  EXPECT_EQ(config->install_mode, InstallMode::passive);
  EXPECT_TRUE(config->installer_args.empty());
  EXPECT_FALSE(config->require_signed_version);

  // Adds what the configuration does not hold: the running version, the program's own arguments
  // for the restart, and the platform detected at run time.
  const auto settings = make_settings(*config, "0.1.1", {"--autostart"});
  EXPECT_EQ(settings.current_version, "0.1.1");
  EXPECT_EQ(settings.pubkey, "cHVia2V5");
  EXPECT_EQ(settings.platform, current_platform());
  EXPECT_EQ(settings.installer.mode, InstallMode::passive);
  EXPECT_EQ(settings.installer.program_args, std::vector<std::string>{"--autostart"});
  EXPECT_TRUE(settings.installer.relaunch);

  // `expected` is the install mode followed by the installer's arguments, or the error. The first
  // row shows that "passive" is the default when there is no `windows` section.
  const struct {
    json::Value section;
    std::string expected;
  } cases[] = {
      {{{"pubkey", "k"}}, "passive"},
      {{{"pubkey", "k"}, {"windows", {{"installMode", "quiet"}, {"installerArgs", {"/D=x"}}}}},
       "quiet /D=x"},
      {{{"pubkey", "k"}, {"windows", {{"installMode", "basicUi"}}}}, "basicUi"},
      {{{"pubkey", "k"}, {"windows", {{"installMode", "silent"}}}},
       "error: unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
      {{{"endpoints", json::Value::array()}}, "error: missing field `pubkey`"},
      {{{"pubkey", "k"}, {"endpoints", "https://x"}},
       "error: invalid type: string \"https://x\", expected an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section.dump());
    auto read = read_config(&c.section);
    std::string got;
    if (!read) {
      got = "error: " + read.error().message;
    } else {
      got = std::string(to_string(read->install_mode));
      for (const auto& arg : read->installer_args) got += " " + arg;
    }
    EXPECT_EQ(got, c.expected);
  }
  // A missing section reads like one without a key, so the error is the same.
  EXPECT_EQ(read_config(nullptr).error().message, "missing field `pubkey`");
}

}  // namespace
}  // namespace zentik::updater
