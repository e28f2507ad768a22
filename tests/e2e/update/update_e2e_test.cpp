// A program running from an AppImage installs an AppImage update over itself, starts it with its
// own arguments and exits 0: from the kept update at start, and from a download on quit.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/json.hpp"
#include "src/update/kept_update.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/required_tool.hpp"
#include "tests/unit/update/update_test_support.hpp"
#include "tests/unit/update/linux/test_signer.hpp"

namespace zentik {
namespace {

namespace fs = std::filesystem;
using test_support::HttpsServer;
using ::testing::HasSubstr;
using ::testing::Not;
using update_test::read_text;
using update_test::TempDir;
using update_test::ToolSigner;

// Drives the update subsystem through real processes: the fixture copies the driver to a temporary
// Zentik.AppImage, signs the tiny program as release 1.4.0, and each test runs the copy to its
// end. The update reaches the driver either as files written into its cache directory beforehand
// or from a local HTTPS server. A run is judged by its exit status, its exact output, the bytes
// now at the AppImage path and the file the new release writes. Driver and test share only the
// environment and the temporary directory, so the paths built here have to match those the driver
// derives.
struct Ran {
  int status = -1;
  std::string output;
};

// Runs `program` with `args` in the environment `env` only.
Ran run_with_env(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const fs::path& log) {
  // The spawn call wants mutable, null-terminated pointer arrays. They point into these copies, so
  // neither vector may change once its pointers are taken.
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Descriptor 2 is duplicated from 1 after 1 has been opened on the log, so both streams share
  // one file offset. Error reports therefore appear in `output` in the order they were written,
  // and the exact comparisons in the tests cover them too.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  Ran ran;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    // A failed spawn or a death by signal leaves the status at -1, which no exit code can equal.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  ran.output = read_text(log);
  return ran;
}

// The started program runs on its own; wait for what it writes, for as long as a loaded machine
// may need, not as a measure of speed.
std::optional<std::string> wait_for_file(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Existence is enough: the tiny program writes to a ".part" name and renames it, so a file
    // seen here is complete.
    if (fs::exists(path)) return read_text(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

class UpdateEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    signer = ToolSigner::create(keys.path(), unavailable);
    if (!signer) ZENTIK_NEEDS_TOOL("minisign", unavailable);
    new_release = read_text(ZENTIK_E2E_TINY_APP);
    ASSERT_EQ(new_release.substr(0, 4),
              "\x7F"
              "ELF");
    // The mark sits at bytes 8 to 10 of the ELF header; without it the package would not look like
    // a type-2 AppImage.
    ASSERT_EQ(new_release.substr(8, 3), "AI\x02");
    // The running "AppImage" is a copy of the driver.
    fs::copy_file(ZENTIK_E2E_UPDATE_DRIVER, appimage());
    fs::permissions(appimage(), fs::perms(0755));
  }

  fs::path appimage() const { return temp / "Zentik.AppImage"; }
  // Has to agree with what the driver gets from XDG_CACHE_HOME and its application id, or the kept
  // files would not be found.
  fs::path kept_dir() const { return temp / "cache" / "com.zentik.desktop" / "update"; }
  fs::path out() const { return temp / "started-with.txt"; }

  json::Value manifest(const std::string& url) {
    return {{"version", "1.4.0"},
            {"platforms",
             {{"linux-x86_64-appimage",
               {{"url", url},
                {"signature", signer->sign(new_release,
                                           "timestamp:1\tfile:Zentik.AppImage"
                                           "\tversion:1.4.0")}}}}}};
  }

  // This is the child's entire environment, nothing being inherited from the test. ZENTIK_E2E_OUT
  // gets to the new release only by way of the driver.
  std::vector<std::string> environment(bool from_appimage) const {
    std::vector<std::string> env = {
        "HOME=" + temp.path().string(),
        "PATH=/usr/bin:/bin",
        "XDG_CACHE_HOME=" + (temp / "cache").string(),
        "ZENTIK_E2E_PUBKEY=" + signer->pubkey(),
        "ZENTIK_E2E_OUT=" + out().string(),
    };
    if (from_appimage) env.push_back("APPIMAGE=" + appimage().string());
    return env;
  }

  // The argument with a space shows that the hand-off passes arguments on separately: split at the
  // space, it would give three lines in the output file instead of two.
  Ran start(std::vector<std::string> env) {
    return run_with_env(appimage(), {"--autostart", "two words"}, env, temp / "driver.log");
  }

  // Call it after `start` has returned: the driver has ended by then, so the replaced file can be
  // checked at once, while the new release runs on its own and has to be waited for.
  void expect_new_release_started() {
    EXPECT_EQ(read_text(appimage()), new_release);
    struct stat info {};
    ASSERT_EQ(::stat(appimage().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    const auto started_with = wait_for_file(out());
    ASSERT_TRUE(started_with) << "the new release did not run";
    EXPECT_EQ(*started_with, "--autostart\ntwo words\n");
    EXPECT_FALSE(fs::exists(kept_dir()));
  }

  // Declared before `signer`, so the key directory is destroyed after it.
  TempDir keys;
  TempDir temp;
  std::unique_ptr<ToolSigner> signer;
  std::string unavailable;
  std::string new_release;
};

TEST_F(UpdateEndToEnd, TheKeptUpdateIsInstalledAtStart) {
  fs::create_directories(kept_dir());
  update_test::write_text(kept_dir() / "package.bin", new_release);
  update_test::write_text(
      kept_dir() / "release.json",
      json::to_compact_string(manifest("https://updates.example/Zentik.AppImage")));

  const auto ran = start(environment(/*from_appimage=*/true));
  EXPECT_EQ(ran.status, 0) << ran.output;
  // No "started normally" here: the hand-off ends the process inside `install_at_start`, before
  // the driver reaches that line.
  EXPECT_EQ(ran.output, "clean-up\n");
  expect_new_release_started();
}

TEST_F(UpdateEndToEnd, ADownloadedUpdateIsInstalledOnQuit) {
  HttpsServer server;
  ASSERT_TRUE(server.running()) << server.failure();
  server.route({.path = "/desktop/latest.json",
                .body = json::to_compact_string(manifest(server.url("/Zentik.AppImage")))});
  server.route({.path = "/Zentik.AppImage", .body = new_release});

  auto env = environment(/*from_appimage=*/true);
  env.push_back("ZENTIK_E2E_MODE=loop");
  env.push_back("ZENTIK_E2E_MANIFEST_URL=" + server.url("/desktop/latest.json"));
  env.push_back("ZENTIK_E2E_CA_FILE=" + server.ca_file().string());
  const auto ran = start(env);
  EXPECT_EQ(ran.status, 0) << ran.output;
  // "quit normally" is missing because installing on quit leaves the process before the driver's
  // last line.
  EXPECT_EQ(ran.output, "started normally\nrelabel\nclean-up\n");
  expect_new_release_started();
  // One request for the manifest and one for the package, although the host allows three waits.
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "zentik-updater/0.1.1");
}

TEST_F(UpdateEndToEnd, AProgramNotRunFromAnAppImageStartsNormally) {
  fs::create_directories(kept_dir());
  update_test::write_text(kept_dir() / "package.bin", new_release);
  update_test::write_text(
      kept_dir() / "release.json",
      json::to_compact_string(manifest("https://updates.example/Zentik.AppImage")));

  // Without APPIMAGE the build asks for "linux-x86_64" only, which this manifest does not have.
  const auto ran = start(environment(/*from_appimage=*/false));
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.output,
            "could not read the kept update: None of the fallback platforms `[\"linux-x86_64\"]` "
            "were found in the response `platforms` object\nstarted normally\n");
  // The kept update is dropped even though it was not installed, so the next start does not meet
  // it again.
  EXPECT_FALSE(fs::exists(kept_dir()));
  EXPECT_NE(read_text(appimage()), new_release);
  EXPECT_FALSE(fs::exists(out()));
}

}  // namespace
}  // namespace zentik
