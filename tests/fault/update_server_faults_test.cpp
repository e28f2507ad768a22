// The update loop against an update server that misbehaves, on the real path (check, download,
// verify, keep) over loopback HTTPS: each fault is one line on the standard error stream,
// nothing is installed or kept for the next start, and the loop lives on to its next round,
// which succeeds once the server is mended.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/update/kept_update.hpp"
#include "src/update/update_loop.hpp"
#include "tests/fault/fault_support.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/update/update_test_support.hpp"

namespace zentik::fault {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using test_support::HttpsServer;
using test_support::Route;
using test_support::TempDir;

const std::string kPackage = appimage_package("1.4.0", 256 * 1024);
constexpr std::string_view kGenuineComment = "timestamp:1\tversion:1.4.0";

enum class Signature { genuine, other_key, other_version };

struct Case {
  std::string name{};
  std::optional<Route> manifest{};  // how the manifest is answered; none: as it should be
  std::optional<Route> package{};   // how the package is answered; none: as it should be
  Signature signature = Signature::genuine;
  // The one line reported for the faulty round ("" for none); "{manifest}" and "{package}"
  // stand for the two URLs, "{left}" for the bytes of the body the server did not send.
  std::string line{};
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

std::string flipped_in_the_middle(std::string package) {
  package[package.size() / 2] ^= 0x20;
  return package;
}

const std::string kStalled = "the transfer stalled: nothing was received for 1 seconds";
// libcurl's words for a body that ends before its Content-Length.
const std::string kCut =
    "Transferred a partial file (transfer closed with {left} bytes remaining to read)";

const Case kCases[] = {
    {.name = "NoContentWithABody",
     .manifest = Route{.status = 204, .body = R"({"version":"9.9.9"})"}},
    {.name = "NotFound",
     .manifest = Route{.status = 404, .body = "<h1>Not Found</h1>"},
     .line = "update check failed: Could not fetch a valid release JSON from the remote"},
    {.name = "ServerError",
     .manifest = Route{.status = 500, .body = "<h1>Internal Server Error</h1>"},
     .line = "update check failed: Could not fetch a valid release JSON from the remote"},
    {.name = "HtmlWithStatus200",
     .manifest = Route{.headers = {{"Content-Type", "text/html"}},
                       .body = "<!DOCTYPE html><html><body>Maintenance</body></html>"},
     .line = "update check failed: error decoding response body: parse error at line 1, column 1: "
             "syntax error while parsing value - invalid literal; last read: '<'"},
    {.name = "ManifestCutShort",
     .manifest = Route{.fault = Route::Fault::cut, .fault_after = 12},
     .line = "update check failed: error reading response body for url ({manifest}): " + kCut},
    {.name = "ManifestStalls",
     .manifest = Route{.fault = Route::Fault::stall, .stall_seconds = 4},
     .line = "update check failed: error sending request for url ({manifest}): " + kStalled},
    {.name = "PackageNotFound",
     .package = Route{.status = 404},
     .line = "update check failed: `Download request failed with status: 404 Not Found`"},
    {.name = "PackageCutShort",
     .package = Route{.fault = Route::Fault::cut, .fault_after = 100'000},
     .line = "update check failed: error reading response body for url ({package}): " + kCut},
    {.name = "PackageConnectionReset",
     .package = Route{.fault = Route::Fault::reset, .fault_after = 100'000},
     .line = "update check failed: error reading response body for url ({package}): Failure when "
             "receiving data from the peer (Recv failure: Connection reset by peer)"},
    {.name = "PackageStalls",
     .package = Route{.fault = Route::Fault::stall_after_headers,
                      .fault_after = 100'000,
                      .stall_seconds = 4},
     .line = "update check failed: error reading response body for url ({package}): " + kStalled},
    {.name = "SignedWithAnotherKey",
     .signature = Signature::other_key,
     .line = "update check failed: The signature was created with a different key than the one "
             "provided"},
    {.name = "TamperedPackage",
     .package = Route{.body = flipped_in_the_middle(kPackage)},
     .line = "update check failed: The signature verification failed"},
    {.name = "SignedForAnotherVersion",
     .signature = Signature::other_version,
     .line = "update check failed: The update was signed for version 1.3.0 but the update "
             "endpoint announced version 1.4.0. The endpoint response may have been tampered "
             "with to force installing a different release."},
};

// Six hours pass at once. The first wait after a check runs `between_rounds` and goes on; the
// loop must have ended by the next.
class QuickHost final : public update::LoopHost {
 public:
  bool sleep(seconds duration) override {
    timeline.push_back("sleep " + std::to_string(duration.count()) + "s");
    if (timeline.size() == 2 && between_rounds) between_rounds();
    return timeline.size() <= 2;
  }
  void relabel_quit_item() override { timeline.emplace_back("relabel"); }
  std::optional<fs::path> cache_dir() const override { return cache; }

  std::vector<std::string> timeline;
  std::function<void()> between_rounds;
  fs::path cache;
};

class UpdateServerFault : public testing::TestWithParam<Case> {
 protected:
  static inline std::unique_ptr<HttpsServer> server;
  static inline std::unique_ptr<Signer> signer;
  static inline std::unique_ptr<Signer> stranger;

  static void SetUpTestSuite() {
    server = std::make_unique<HttpsServer>();
    signer = std::make_unique<Signer>();
    stranger = std::make_unique<Signer>();
  }
  static void TearDownTestSuite() {
    server.reset();
    signer.reset();
    stranger.reset();
  }

  void SetUp() override { ASSERT_TRUE(server->running()) << server->failure(); }

  std::string url(std::string_view what) const {
    return server->url("/" + GetParam().name + "/" + std::string(what));
  }

  // The server as it should be, then with this case's fault.
  void serve(bool with_fault) {
    const Case& c = GetParam();
    const Signer& by = with_fault && c.signature == Signature::other_key ? *stranger : *signer;
    const std::string comment = with_fault && c.signature == Signature::other_version
                                    ? "timestamp:1\tversion:1.3.0"
                                    : std::string(kGenuineComment);
    Route manifest{
        .body = fault::manifest("1.4.0", url("Zentik.AppImage"), by.sign(kPackage, comment))};
    Route package{.body = kPackage};
    // A fault without a body of its own breaks off the genuine one.
    const auto with = [this](Route genuine, const Route& faulty) {
      if (!faulty.body.empty() || faulty.fault == Route::Fault::none) return faulty;
      Route broken = faulty;
      broken.body = std::move(genuine.body);
      left_unsent = broken.body.size() - broken.fault_after;
      return broken;
    };
    if (with_fault && c.manifest) manifest = with(manifest, *c.manifest);
    if (with_fault && c.package) package = with(package, *c.package);
    manifest.path = "/" + c.name + "/latest.json";
    package.path = "/" + c.name + "/Zentik.AppImage";
    server->route(manifest);
    server->route(package);
  }

  // The case's line with the URLs and the number of bytes the server kept back filled in.
  std::string expected_line() const {
    std::string line = GetParam().line;
    const std::pair<std::string, std::string> marks[] = {{"{manifest}", url("latest.json")},
                                                         {"{package}", url("Zentik.AppImage")},
                                                         {"{left}", std::to_string(left_unsent)}};
    for (const auto& [mark, value] : marks) {
      if (const auto at = line.find(mark); at != std::string::npos) {
        line.replace(at, mark.size(), value);
      }
    }
    return line;
  }

  std::size_t left_unsent = 0;
};

TEST_P(UpdateServerFault, IsReportedLeavesNothingToInstallAndTheLoopGoesOn) {
  const TempDir temp;
  const fs::path appimage = temp / "Zentik.AppImage";
  test_support::write_text(appimage, "the running release");
  auto config = update_config(*signer, url("latest.json"));
  config.settings.http.stall_timeout = seconds(1);  // the shortest the guard takes
  config.settings.http.extra_ca_file = server->ca_file();

  QuickHost host;
  host.cache = temp / "com.zentik.desktop";
  update::PendingUpdate pending;
  update_test::Lines lines;
  update_test::FakeHandoff next_start;
  update_test::Lines next_start_lines;
  host.between_rounds = [&] {
    // What the faulty round left: one line, nothing pending, and nothing that the next start
    // would install.
    const std::vector<std::string> expected =
        GetParam().line.empty() ? std::vector<std::string>{} : std::vector{expected_line()};
    EXPECT_EQ(lines.lines, expected);
    EXPECT_FALSE(pending.take());
    EXPECT_FALSE(fs::exists(update::kept_update_dir(host.cache) / update::kReleaseFile));
    update::install_at_start(config, host.cache, next_start.environment(temp.path(), appimage),
                             next_start_lines.report());
    EXPECT_TRUE(next_start.events.empty());
    EXPECT_TRUE(next_start_lines.lines.empty());
    EXPECT_EQ(test_support::read_text(appimage), "the running release");
    serve(/*with_fault=*/false);
  };

  serve(/*with_fault=*/true);
  update::run_update_loop(config, host, pending, lines.report());

  EXPECT_EQ(host.timeline, (std::vector<std::string>{"sleep 5s", "sleep 21600s", "relabel"}));
  EXPECT_EQ(lines.lines.size(), GetParam().line.empty() ? 0u : 1u);
  auto content = pending.take();
  ASSERT_TRUE(content);
  EXPECT_EQ(update_test::text_of(content->second), kPackage);
  EXPECT_EQ(test_support::read_text(update::kept_update_dir(host.cache) / update::kPackageFile),
            kPackage);
}

INSTANTIATE_TEST_SUITE_P(Faults, UpdateServerFault, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace zentik::fault
