/*
 * Drives the background update loop against a local HTTPS server and a fake host, from the first
 * wait to the installation on quit. FakeHost turns each wait into a timeline entry that also holds
 * the request count, so one list shows when the loop waited and what it fetched in between. A
 * typical test sets routes with offer() and serve_package(), calls run(), then looks at the
 * timeline, the reported lines, the kept files and the PendingUpdate slot. Server and signer live
 * for a whole suite, while configuration, cache directory and slot are new for each test. The
 * derived fixtures add the installation and a quit from another thread; the last test uses the
 * slot alone.
 */
#include "src/update/update_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "src/update/kept_update.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/required_tool.hpp"
#include "tests/unit/update/update_test_support.hpp"
// linux/ or win32/, by platform
#include "test_signer.hpp"

namespace zentik::update {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using test_support::HttpsServer;
using test_support::Route;
using ::testing::ElementsAre;
using update_test::FakeHandoff;
using update_test::Lines;
using update_test::read_text;
using update_test::TempDir;
using update_test::ToolSigner;

// The length is given because the bytes contain a NUL, at which a plain C string would end: 8
// bytes up to and including it, then 3 more, make 11. The literal is split because `E` and `A` are
// hex digits and would otherwise be read as part of the escape before them.
const std::string kPackage = std::string(
                                 "\x7F"
                                 "ELF\x02\x01\x01\x00"
                                 "AI\x02",
                                 11) +
                             " release 1.4.0";

// Six hours pass in no time: every wait returns at once, and each one is written into the
// timeline with the number of requests the server had seen by then.
class FakeHost final : public LoopHost {
 public:
  explicit FakeHost(HttpsServer& server) : server_(server) {}

  bool sleep(seconds duration) override {
    // The entry is written before the hook and the limit are evaluated, so both count the current
    // wait.
    timeline.push_back("sleep " + std::to_string(duration.count()) + "s after " +
                       std::to_string(server_.requests().size()) + " requests");
    // The hook gets the number of entries so far: 2 means the second wait, after the first check
    // if nothing else was logged. Whatever it changes on the server is in place before the next
    // check.
    if (on_sleep) on_sleep(timeline.size());
    // False ends the loop. With 3 waits allowed, the fourth entry is refused, so a loop that finds
    // no update makes three checks and leaves four entries. Relabel entries count towards the
    // limit as well.
    return timeline.size() <= waits_allowed && !quit.stop_requested();
  }
  void relabel_quit_item() override {
    timeline.push_back("relabel after " + std::to_string(server_.requests().size()) + " requests");
  }
  std::optional<fs::path> cache_dir() const override { return cache; }
  std::stop_token stop_token() const override { return quit.get_token(); }

  std::stop_source quit;  // the tray's quit
  std::vector<std::string> timeline;
  std::size_t waits_allowed = 3;  // then the "program" ends
  std::function<void(std::size_t)> on_sleep;
  // When empty, nothing is kept on disk, but the update is still offered.
  std::optional<fs::path> cache;

 private:
  HttpsServer& server_;
};

class UpdateLoop : public testing::Test {
 protected:
  // Static, because SetUpTestSuite runs before any fixture object exists. The derived fixtures
  // inherit these members and both suite functions, so each suite fills them anew and releases
  // them at its end.
  static inline std::unique_ptr<HttpsServer> server;
  static inline std::unique_ptr<TempDir> keys;
  static inline std::unique_ptr<ToolSigner> signer;
  static inline std::string unavailable;

  static void SetUpTestSuite() {
    server = std::make_unique<HttpsServer>();
    keys = std::make_unique<TempDir>();
    signer = ToolSigner::create(keys->path(), unavailable);
  }
  static void TearDownTestSuite() {
    // The signer was created with the path of the key directory, so it goes first.
    signer.reset();
    keys.reset();
    server.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(server->running()) << server->failure();
    // This has to come before `signer->pubkey()` below, which needs a signer.
    if (!signer) ZENTIK_NEEDS_TOOL("minisign", unavailable);
    // The server is shared by the suite, while the timelines count requests from zero in each
    // test.
    server->clear_requests();
    // Every test its own paths, so that no answer of an earlier test is taken by mistake.
    prefix = "/" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name());
    host.cache = cache();
    config.manifest_url = server->url(prefix + "/desktop/latest.json");
    config.settings.current_version = "0.1.1";
    config.settings.pubkey = signer->pubkey();
    config.settings.platform = {.target = "linux", .arch = "x86_64", .installer_kind = "appimage"};
    config.settings.installer.program_args = {"--autostart"};
    // Shorter than the 5 seconds the stalling routes hold a transfer, so the client gives up
    // before the server moves on.
    config.settings.http.stall_timeout = seconds(1);
    config.settings.http.extra_ca_file = server->ca_file();
  }

  // Only a path: the directory is not created here, so its absence after a run shows that nothing
  // was written.
  fs::path cache() const { return temp / "com.zentik.desktop"; }

  // The manifest at the endpoint announces 1.4.0 with a package at `package_path`.
  void offer(std::string_view signature, const std::string& package_path = "/Zentik.AppImage") {
    // The default `package_path` is the path serve_package() answers on; the two have to agree for
    // a download to succeed.
    const json::Value manifest = {
        {"version", "1.4.0"},
        {"platforms",
         {{"linux-x86_64-appimage",
           {{"url", server->url(prefix + package_path)}, {"signature", signature}}}}}};
    server->route(
        {.path = prefix + "/desktop/latest.json", .body = json::to_compact_string(manifest)});
  }
  // A second call replaces the earlier answer, which lets a test swap the package between two
  // checks.
  void serve_package(std::string body) {
    server->route({.path = prefix + "/Zentik.AppImage", .body = std::move(body)});
  }
  // The signed version has to equal the 1.4.0 that offer() announces, or verification would refuse
  // the package.
  std::string genuine_signature() { return signer->sign(kPackage, "timestamp:1\tversion:1.4.0"); }

  // Returns when a wait is refused, a stop is requested or an update has been offered, so a test
  // can examine the results directly afterwards.
  void run() { run_update_loop(config, host, pending, lines.report()); }

  std::string request_paths() {
    // The paths appear in order of arrival, without the test's prefix and each followed by a
    // space.
    std::string out;
    for (const auto& r : server->requests()) out += r.path.substr(prefix.size()) + " ";
    return out;
  }

  // Declared first and so destroyed last, after the members that work with paths inside it.
  TempDir temp;
  std::string prefix;
  // The server already exists here, since SetUpTestSuite runs before the fixture is constructed,
  // and it outlives the reference the host keeps.
  FakeHost host{*server};
  UpdateConfig config;
  PendingUpdate pending;
  Lines lines;
};

TEST_F(UpdateLoop, ChecksFiveSecondsAfterStartThenEverySixHours) {
  // Status 204 means that there is no update; the body must not be parsed, or it would be reported
  // as an error.
  server->route({.path = prefix + "/desktop/latest.json", .status = 204, .body = "ignored"});
  run();
  // 21600 seconds are six hours. The fourth wait is the one refused, so three requests were made.
  EXPECT_THAT(host.timeline,
              ElementsAre("sleep 5s after 0 requests", "sleep 21600s after 1 requests",
                          "sleep 21600s after 2 requests", "sleep 21600s after 3 requests"));
  EXPECT_TRUE(lines.lines.empty());
  EXPECT_FALSE(pending.take());
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(UpdateLoop, StopsWhenTheProgramEndsDuringAWait) {
  // The very first wait is refused, so the loop has to end without any check.
  host.waits_allowed = 0;
  run();
  EXPECT_THAT(host.timeline, ElementsAre("sleep 5s after 0 requests"));
}

TEST_F(UpdateLoop, ReportsAnUnreachableServerAtEveryCheck) {
  config.manifest_url = "https://127.0.0.1:1/desktop/latest.json";
  // Two waits let two checks through and the third is refused: two lines and three entries. A
  // repeated failure is reported again, not suppressed.
  host.waits_allowed = 2;
  run();
  ASSERT_EQ(lines.lines.size(), 2u);
  for (const auto& line : lines.lines) {
    EXPECT_TRUE(
        line.starts_with("update check failed: error sending request for url "
                         "(https://127.0.0.1:1/desktop/latest.json): "))
        << line;
  }
  EXPECT_EQ(host.timeline.size(), 3u);
}

TEST_F(UpdateLoop, DownloadsKeepsAndOffersANewerReleaseThenEnds) {
  offer(genuine_signature());
  serve_package(kPackage);
  run();
  // The two requests are the manifest and the package. No wait follows the relabelling, because
  // the loop ends once it has an update to offer.
  EXPECT_THAT(host.timeline, ElementsAre("sleep 5s after 0 requests", "relabel after 2 requests"));
  EXPECT_EQ(request_paths(), "/desktop/latest.json /Zentik.AppImage ");
  EXPECT_TRUE(lines.lines.empty()) << lines.lines.front();

  const fs::path kept = kept_update_dir(cache());
  EXPECT_EQ(read_text(kept / "package.bin"), kPackage);
  EXPECT_EQ(json::parse(read_text(kept / "release.json"))->at("version"), "1.4.0");

  auto content = pending.take();
  ASSERT_TRUE(content);
  EXPECT_EQ(content->first.version, "1.4.0");
  EXPECT_EQ(content->first.target, "linux-x86_64-appimage");
  EXPECT_EQ(update_test::text_of(content->second), kPackage);
  // take() empties the slot, so an update can be handed out only once.
  EXPECT_FALSE(pending.take());
}

TEST_F(UpdateLoop, KeepsNothingOfAPackageThatDoesNotVerify) {
  offer(genuine_signature());
  serve_package(kPackage + "tampered");
  // The second wait comes after the failed check, so the first download gets the altered package
  // and the second the genuine one. Each check makes two requests, hence 4 at the relabelling.
  host.on_sleep = [&](std::size_t n) {
    if (n == 2) serve_package(kPackage);  // the server is repaired; the next check succeeds
  };
  run();
  EXPECT_THAT(lines.lines, ElementsAre("update check failed: The signature verification failed"));
  EXPECT_THAT(host.timeline,
              ElementsAre("sleep 5s after 0 requests", "sleep 21600s after 2 requests",
                          "relabel after 4 requests"));
  EXPECT_TRUE(pending.take());
}

TEST_F(UpdateLoop, ReportsFailedDownloadsAndTriesAgainLater) {
  const struct {
    Route route;
    std::string line_start;
  } cases[] = {
      {{.status = 404},
       "update check failed: `Download request failed with status: 404 Not Found`"},
      {{.body = kPackage, .fault = Route::Fault::cut, .fault_after = 5},
       "update check failed: error reading response body for url ("},
      // A transfer that stops moving is given up, and the loop lives on.
      {{.body = kPackage,
        .fault = Route::Fault::stall_after_headers,
        .fault_after = 5,
        .stall_seconds = 5},
       "update check failed: error reading response body for url ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line_start);
    lines.lines.clear();
    // The host limits waits by the length of this list. Three entries left by the previous case
    // would make the next wait the fourth, above the limit of 2, and the loop would end without a
    // check.
    host.timeline.clear();
    offer(genuine_signature());
    auto route = c.route;
    route.path = prefix + "/Zentik.AppImage";
    server->route(route);
    // Two attempts per case show that a failed download does not end the loop.
    host.waits_allowed = 2;
    run();
    ASSERT_EQ(lines.lines.size(), 2u);
    EXPECT_TRUE(lines.lines[0].starts_with(c.line_start)) << lines.lines[0];
    EXPECT_EQ(host.timeline.size(), 3u);
    EXPECT_FALSE(pending.take());
    // A partial or refused download must leave no directory behind that a later start could take
    // for a kept update.
    EXPECT_FALSE(fs::exists(kept_update_dir(cache())));
  }
}

TEST_F(UpdateLoop, AStalledCheckIsReportedAndTheLoopGoesOn) {
  server->route(
      {.path = prefix + "/desktop/latest.json", .fault = Route::Fault::stall, .stall_seconds = 5});
  // From the second wait on the server answers again. The first check alone gives a line, and all
  // four waits still take place.
  host.on_sleep = [&](std::size_t n) {
    if (n == 2) server->route({.path = prefix + "/desktop/latest.json", .status = 204});
  };
  run();
  ASSERT_EQ(lines.lines.size(), 1u);
  EXPECT_EQ(lines.lines[0], "update check failed: error sending request for url (" +
                                config.manifest_url +
                                "): the transfer stalled: nothing was received for 1 seconds");
  EXPECT_EQ(host.timeline.size(), 4u);
}

TEST_F(UpdateLoop, AnUpdateThatCannotBeKeptIsStillOffered) {
  offer(genuine_signature());
  serve_package(kPackage);
  // A regular file stands where the cache directory should be, so creating `update` beneath it has
  // to fail on every platform.
  update_test::write_text(temp / "file", "x");
  host.cache = temp / "file";
  run();
  ASSERT_EQ(lines.lines.size(), 1u);
  EXPECT_TRUE(
      lines.lines[0].starts_with("could not keep the update for the next start: could not "
                                 "create " +
                                 (temp / "file" / "update").string()))
      << lines.lines[0];
  // The failure to keep is reported, but the update held in memory is offered all the same.
  EXPECT_EQ(host.timeline.back(), "relabel after 2 requests");
  EXPECT_TRUE(pending.take());

  // Without a cache directory keeping is skipped, silently.
  lines.lines.clear();
  host.timeline.clear();
  host.cache.reset();
  run();
  EXPECT_TRUE(lines.lines.empty());
  // The request count was not cleared, so the two requests of this run add to the two before.
  EXPECT_EQ(host.timeline.back(), "relabel after 4 requests");
  EXPECT_TRUE(pending.take());
}

TEST_F(UpdateLoop, ANotNewerReleaseIsNothingToDownload) {
  // Equal to the announced version, so the manifest is fetched and the package never is.
  config.settings.current_version = "1.4.0";
  offer(genuine_signature());
  serve_package(kPackage);
  host.waits_allowed = 1;
  run();
  EXPECT_TRUE(lines.lines.empty());
  EXPECT_EQ(request_paths(), "/desktop/latest.json ");
  EXPECT_FALSE(pending.take());
}

// Installing on quit.
class InstallOnQuit : public UpdateLoop {
 protected:
  void SetUp() override {
    UpdateLoop::SetUp();
    // A skip inside the base SetUp() returns only from that function. Without this check the code
    // below would go on and use a signer that does not exist.
    if (IsSkipped()) return;
    appimage = temp / "Zentik.AppImage";
    update_test::write_text(appimage, "old image");
    offer(genuine_signature());
    serve_package(kPackage);
  }
  // Uses the same slot and cache directory as run(), so a test can call run() and then quit() to
  // follow an update from download to installation.
  void quit() {
    install_pending_update(pending, cache(), fake.environment(temp.path(), appimage),
                           lines.report());
  }

  fs::path appimage;
  FakeHandoff fake;
};

TEST_F(InstallOnQuit, DoesNothingWithoutAPendingUpdate) {
  // A kept copy with nothing pending belongs to the next start, so quitting must leave it alone.
  fs::create_directories(kept_update_dir(cache()));
  quit();
  EXPECT_TRUE(fs::exists(kept_update_dir(cache())));
  EXPECT_TRUE(fake.events.empty());
  EXPECT_TRUE(lines.lines.empty());
}

TEST_F(InstallOnQuit, RemovesTheKeptCopyAndHandsThePackageOver) {
  run();
  ASSERT_TRUE(fs::exists(kept_update_dir(cache())));
  quit();
  EXPECT_TRUE(lines.lines.empty()) << lines.lines.front();
  EXPECT_FALSE(fs::exists(kept_update_dir(cache())));
  EXPECT_EQ(read_text(appimage), kPackage);
  // The order matters: the clean-up runs before the new program starts, and the exit comes only
  // after the start.
  EXPECT_EQ(fake.events,
            (std::vector<std::string>{"before exit", "start " + appimage.string(), "exit 0"}));
  // The arguments travelled from the settings through the pending update to the launch.
  EXPECT_EQ(fake.starter->launches.at(0).arguments, std::vector<std::string>{"--autostart"});
  EXPECT_FALSE(pending.take());
}

TEST_F(InstallOnQuit, VerifiesAgainAndReportsFailures) {
  run();
  auto content = pending.take();
  ASSERT_TRUE(content);
  // Flips the lowest bit of the last byte, turning the final '0' of the package into '1'. The same
  // operation further down restores it.
  content->second.back() ^= 1;
  // take() emptied the slot, so the altered content has to be put back for the quit to find it.
  pending.store(content->first, content->second);
  quit();
  EXPECT_THAT(lines.lines,
              ElementsAre("could not install the update: The signature verification failed"));
  // The kept copy goes even when the installation fails, while the installed image stays and
  // nothing is started.
  EXPECT_FALSE(fs::exists(kept_update_dir(cache())));
  EXPECT_EQ(read_text(appimage), "old image");
  EXPECT_TRUE(fake.events.empty());

  lines.lines.clear();
  content->second.back() ^= 1;
  pending.store(content->first, content->second);
  // The package is genuine again, so the quit gets past verification and fails only at the start.
  fake.starter->answer = fail("could not start it");
  quit();
  EXPECT_THAT(lines.lines, ElementsAre("could not install the update: could not start it"));
}

// The tray's quit while a transfer is under way. The server would hold the transfer far beyond
// the test's patience and the stall guard is an hour, so only the quit itself can end it.
class QuitDuringATransfer : public UpdateLoop {
 protected:
  void SetUp() override {
    UpdateLoop::SetUp();
    // Replaces the one second of the base fixture, which would end the stalled transfer before the
    // quit could.
    config.settings.http.stall_timeout = seconds(3600);
  }

  // Runs the loop on a thread of its own, quits once the server has seen `requests` requests,
  // and tells whether the loop then ended within the test's patience.
  bool quit_after(std::size_t requests) {
    std::atomic<bool> ended = false;
    // The server's control channel serves one thread at a time, and the host's waits read it
    // too: the test looks at the server only once the loop is past its first wait.
    std::atomic<bool> past_first_wait = false;
    // Set before the thread starts, so the loop cannot miss it.
    host.on_sleep = [&](std::size_t) { past_first_wait = true; };
    std::thread loop([&] {
      run();
      ended = true;
    });
    // The order of the condition matters: the request count is read only after the flag is set. By
    // then the loop is on its way into a transfer that stalls.
    const bool reached =
        wait_for([&] { return past_first_wait && server->requests().size() >= requests; });
    // Requested even when the wait above ran out, since the join below would otherwise depend on
    // the server alone.
    host.quit.request_stop();
    const bool ended_in_time = wait_for([&] { return ended.load(); });
    // The thread refers to locals of this function, so it has to finish before they go out of
    // scope.
    loop.join();  // without the quit's reach, only when the server lets go
    return reached && ended_in_time;
  }

  static bool wait_for(const std::function<bool()>& done) {
    // A steady clock keeps the limit independent of changes to the system time.
    const auto limit = std::chrono::steady_clock::now() + seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Twice the 30 seconds of wait_for(), so a loop that ends only because the server let go counts
  // as too late.
  static constexpr int kLongerThanPatience = 60;
};

TEST_F(QuitDuringATransfer, EndsACheckInFlightWithoutALine) {
  server->route({.path = prefix + "/desktop/latest.json",
                 .fault = Route::Fault::stall,
                 .stall_seconds = kLongerThanPatience});
  // One request: the quit comes while the manifest is being fetched.
  EXPECT_TRUE(quit_after(1));
  EXPECT_TRUE(lines.lines.empty()) << lines.lines.front();
  // An interrupted check is not a failure: no line is written and no further wait begins.
  EXPECT_THAT(host.timeline, ElementsAre("sleep 5s after 0 requests"));
}

TEST_F(QuitDuringATransfer, EndsADownloadAndNothingIsKeptOrOffered) {
  offer(genuine_signature());
  server->route({.path = prefix + "/Zentik.AppImage",
                 .body = kPackage,
                 .fault = Route::Fault::stall_after_headers,
                 .fault_after = 5,
                 .stall_seconds = kLongerThanPatience});
  // The second request is the package, so the quit falls into the download itself.
  EXPECT_TRUE(quit_after(2));
  EXPECT_TRUE(lines.lines.empty()) << lines.lines.front();
  EXPECT_THAT(host.timeline, ElementsAre("sleep 5s after 0 requests"));
  EXPECT_FALSE(pending.take());
  EXPECT_FALSE(fs::exists(kept_update_dir(cache())));
}

// A download that completes after the quit began is neither kept nor stored: the quit closed the
// slot. One that was being kept when the quit came is waited for and then installed by it.
TEST(PendingUpdateSlot, TakesNothingOnceTheQuitHasClosedIt) {
  PendingUpdate pending;
  updater::AvailableUpdate update;
  update.version = "1.4.0";
  int kept = 0;
  // Counts its calls, to show whether the slot ran the keeping step at all.
  const auto keep = [&](const updater::AvailableUpdate&, std::span<const std::uint8_t>) { ++kept; };
  ASSERT_TRUE(pending.keep_and_store(update, {1, 2, 3}, keep));
  // close() hands out what is stored, as take() does, and in addition refuses later updates.
  auto taken = pending.close();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->first.version, "1.4.0");
  // Refused before the callback runs: the count stays at 1, so nothing would be written to disk
  // either.
  EXPECT_FALSE(pending.keep_and_store(update, {4, 5, 6}, keep));
  EXPECT_EQ(kept, 1);
  EXPECT_FALSE(pending.take());
  EXPECT_FALSE(pending.close());
}

}  // namespace
}  // namespace zentik::update
