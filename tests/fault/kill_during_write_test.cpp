// kill -9 at a random moment while a process keeps an update or saves the window state, 100
// times each: what the next start reads is always a whole old or a whole new state, never a
// part of one. The kill moments are drawn from a seeded generator; a failure names the seed,
// and ZENTIK_FAULT_SEED replays it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "desktop/window_state_file.hpp"
#include "desktop/window_state_platform.hpp"
#include "desktop/window_state_store.hpp"
#include "src/update/kept_update.hpp"
#include "src/updater/client.hpp"
#include "tests/fault/fault_support.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/update/update_test_support.hpp"

namespace zentik::fault {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

constexpr int kTrials = 100;

// Runs the writer until it says "ready", lets it write for `delay`, then kills it with SIGKILL.
// Empty when that went as planned, else what went wrong (the writer's own words included).
std::string run_and_kill(const std::vector<std::string>& args, const fs::path& log,
                         std::chrono::microseconds delay) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe2 failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, 2);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  std::string said;
  char buffer[64];
  pollfd entry{out[0], POLLIN, 0};
  // Bounded, so that a writer that never gets going fails the test instead of hanging it.
  while (said.find('\n') == std::string::npos && ::poll(&entry, 1, 30'000) > 0) {
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    said.append(buffer, static_cast<std::size_t>(got));
  }
  if (said == "ready\n") std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  if (said != "ready\n") return "the writer did not get ready: " + said + read_text(log);
  if (!WIFSIGNALED(status)) return "the writer ended before the kill: " + read_text(log);
  return {};
}

// Kill moments spread over about three rounds of the write, so that they fall into every step
// of it: the round is timed here, in this process, on the same disk.
std::chrono::microseconds kill_window(const std::function<void()>& one_round) {
  one_round();
  const auto start = Clock::now();
  for (int i = 0; i < 5; ++i) one_round();
  const auto round =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start) / 5;
  return std::max(round * 3, std::chrono::microseconds(1000));
}

class KillDuringWrite : public testing::Test {
 protected:
  void SetUp() override {
    seed = fault_seed();
    random.seed(seed);
  }
  std::chrono::microseconds draw(std::chrono::microseconds window) {
    return std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, window.count())(random));
  }

  TempDir temp;
  std::uint64_t seed = 0;
  std::mt19937_64 random;
};

TEST_F(KillDuringWrite, TheNextStartInstallsAWholeGenuineUpdateOrNothing) {
  SCOPED_TRACE("ZENTIK_FAULT_SEED=" + std::to_string(seed));
  Signer signer;
  const fs::path releases = temp / "releases";
  fs::create_directories(releases);
  write_text(releases / "pubkey", signer.pubkey());
  const std::string versions[] = {"1.4.0", "1.5.0"};
  std::vector<std::string> packages;
  for (std::size_t n = 0; n < 2; ++n) {
    packages.push_back(appimage_package(versions[n], 512 * 1024));
    const std::string signature = signer.sign(packages[n], "version:" + versions[n]);
    write_text(releases / ("package-" + std::to_string(n) + ".bin"), packages[n]);
    write_text(releases / ("release-" + std::to_string(n) + ".json"),
               manifest(versions[n], "https://updates.example/Zentik.AppImage", signature));
  }
  const auto config = update_config(signer, "https://updates.example/desktop/latest.json");
  const fs::path cache = temp / "cache";
  const fs::path kept = update::kept_update_dir(cache);
  const fs::path appimage = temp / "Zentik.AppImage";

  // The release this test's process keeps before each writer starts: the old state.
  auto first = updater::select(
      config.settings, json::parse_document(read_text(releases / "release-0.json"))->root());
  ASSERT_TRUE(first && *first);
  const auto keep_first = [&] {
    ASSERT_TRUE(update::keep_update(kept, **first, bytes_of(packages[0])));
  };
  const auto window = kill_window(keep_first);
  RecordProperty("kill_window_us", std::to_string(window.count()));

  std::map<std::string, int> outcomes;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    keep_first();
    write_text(appimage, "the running release");
    const std::string failure =
        run_and_kill({ZENTIK_FAULT_WRITER, "keep", cache.string(), releases.string()},
                     temp / "writer.log", draw(window));
    ASSERT_EQ(failure, "");

    update_test::FakeHandoff next_start;
    update_test::Lines lines;
    update::install_at_start(config, cache, next_start.environment(temp.path(), appimage),
                             lines.report());
    // A complete kept update installs without a word; an incomplete one is dropped silently.
    ASSERT_EQ(lines.lines, std::vector<std::string>{});
    ASSERT_FALSE(fs::exists(kept));
    const std::string installed = read_text(appimage);
    if (next_start.events.empty()) {
      ASSERT_EQ(installed, "the running release");
      ++outcomes["nothing"];
    } else {
      ASSERT_EQ(next_start.events,
                (std::vector<std::string>{"before exit", "start " + appimage.string(), "exit 0"}));
      ASSERT_TRUE(installed == packages[0] || installed == packages[1])
          << "installed " << installed.size() << " bytes that are neither release";
      ++outcomes[installed == packages[0] ? "old" : "new"];
    }
  }
  std::string summary;
  for (const auto& [what, count] : outcomes) summary += what + "=" + std::to_string(count) + " ";
  RecordProperty("outcomes", summary);
}

TEST_F(KillDuringWrite, TheWindowStateFileIsTheOldOrTheNewOneNeverTorn) {
  SCOPED_TRACE("ZENTIK_FAULT_SEED=" + std::to_string(seed));
  const fs::path file = temp / "config" / std::string(desktop::kWindowStateFileName);
  desktop::SavedWindowState old_state{
      .width = 640, .height = 480, .x = 10, .y = 20, .prev_x = 10, .prev_y = 20};
  const std::string old_text = desktop::format_window_state_file({{"main", old_state}});
  fs::create_directories(file.parent_path());
  // A save in progress in a live process (process 1 is always there): not to be touched.
  const std::string live_temp = file.filename().string() + ".1.0.tmp";
  write_text(file.parent_path() / live_temp, "{");
  const auto window =
      kill_window([&] { ASSERT_TRUE(desktop::detail::replace_file(file, old_text)); });

  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    write_text(file, old_text);
    const std::string failure = run_and_kill({ZENTIK_FAULT_WRITER, "state", file.string()},
                                             temp / "writer.log", draw(window));
    ASSERT_EQ(failure, "");

    // Whole: it reads, and it is exactly what a save writes for what it holds.
    const std::string text = read_text(file);
    auto table = desktop::parse_window_state_file(text);
    ASSERT_TRUE(table) << table.error().message << " in:\n" << text;
    ASSERT_EQ(desktop::format_window_state_file(*table), text);
    ASSERT_EQ(table->size(), 1u);
    const auto& main = table->at("main");
    if (main.width != old_state.width) {
      // A state the writer saved: its size and the position that goes with it.
      ASSERT_GE(main.width, 1000u);
      ASSERT_EQ(main.x, static_cast<std::int32_t>(main.width) - 900);
    } else {
      ASSERT_EQ(main, old_state);
    }
    // The next start takes it as it is, and its save clears away what the killed one left.
    desktop::WindowStateStore store(file);
    store.load();
    ASSERT_EQ(store.table(), *table);
    ASSERT_TRUE(store.save(desktop::kRememberedState, {}));
    ASSERT_EQ(read_text(file), text);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left, (std::vector<std::string>{file.filename().string(), live_temp}));
  }
}

}  // namespace
}  // namespace zentik::fault
