/*
 * Drives the update client against a local HTTPS server, from building it with a list of
 * endpoints, through the check that reads a manifest, to the download of a package. One server
 * serves the whole suite and keeps its routes and request log between tests, so tests that use it
 * register paths under a prefix of their own and filter the log by it. Outcomes are flattened to
 * strings, which lets a table of cases compare versions, targets and error texts alike. The
 * settings put the running version at 0.1.1 unless a test says otherwise, and offered versions are
 * measured against that.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "src/updater/client.hpp"
#include "tests/support/https_server.hpp"

namespace zentik::updater {
namespace {

using test_support::HttpsServer;
using test_support::Route;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kNoValidManifest =
    "Could not fetch a valid release JSON from the remote";

// The address goes into the JSON unescaped, so it must not contain quotes or backslashes.
std::string entry_json(std::string_view url) {
  return R"({"url":")" + std::string(url) + R"(","signature":"c2ln"})";
}

// Offers a single platform, whose key is the target and arch from settings() joined by a hyphen;
// change one and the other has to follow.
std::string manifest_json(std::string_view version) {
  return R"({"version":")" + std::string(version) + R"(","platforms":{"windows-x86_64":)" +
         entry_json("https://u.example/p") + "}}";
}

class UpdateClientTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<HttpsServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  // A fatal failure in SetUp keeps the test body from running, so a server that did not start is
  // reported once, with its reason.
  void SetUp() override { ASSERT_TRUE(server_->running()) << server_->failure(); }

  static HttpsServer& server() { return *server_; }

  static Settings settings(std::string current = "0.1.1") {
    Settings s;
    s.current_version = std::move(current);
    s.platform = {.target = "windows", .arch = "x86_64", .installer_kind = "nsis"};
    // Short, so the stall test ends quickly. Its last expected message contains this number.
    s.http.stall_timeout = std::chrono::seconds(1);
    // Lets the client accept the certificate of the test server, which no system store knows.
    s.http.extra_ca_file = server_->ca_file();
    return s;
  }

  // The default settings are built anew on each call, so they are read from the server after it
  // has started and changes to one copy do not reach another client.
  static UpdateClient client(std::vector<std::string> endpoints, Settings s = settings()) {
    auto built = UpdateClient::build(std::move(s), endpoints);
    EXPECT_TRUE(built) << built.error().message;
    return std::move(*built);
  }

  // "none", "error: ...", or "<version> <target>".
  static std::string check(const UpdateClient& c) {
    // Two levels: the outer result tells whether the check failed, the inner one whether there is
    // an update.
    auto update = c.check();
    if (!update) return "error: " + update.error().message;
    if (!*update) return "none";
    return (*update)->version + " " + (*update)->target;
  }

  static std::vector<test_support::ReceivedRequest> requests_for(std::string_view path) {
    auto all = server_->requests();
    // The match is on the start of the path, and the query string stays part of it, so the
    // placeholder test can compare both.
    std::erase_if(all, [&](const auto& r) { return !r.path.starts_with(path); });
    return all;
  }

 private:
  static inline std::unique_ptr<HttpsServer> server_;
};

TEST_F(UpdateClientTest, RefusesEndpointsThatAreNotHttpsOrMissing) {
  // The second case shows that one bad endpoint refuses the whole list, even behind a good one. An
  // address without a scheme fails as a relative URL before the question of https arises.
  const struct {
    std::vector<std::string> endpoints;
    std::string expected;
  } cases[] = {
      {{"http://updates.example/desktop/latest.json"},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{"https://updates.example/a", "ftp://updates.example/b"},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{}, "Updater does not have any endpoints set."},
      {{"updates.example/latest.json"}, "relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto built = UpdateClient::build(settings(), c.endpoints);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, c.expected);
  }
  // Schemes are compared without regard to case, as URLs define them.
  EXPECT_TRUE(UpdateClient::build(settings(), {"HTTPS://Updates.Example/desktop/latest.json"}));
}

TEST_F(UpdateClientTest, AsksForJsonAndNamesItself) {
  server().route({.path = "/ask/latest.json", .body = manifest_json("1.4.0")});
  EXPECT_EQ(check(client({server().url("/ask/latest.json")})), "1.4.0 windows-x86_64");
  const auto received = requests_for("/ask/");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].header("Accept"), "application/json");
  EXPECT_EQ(received[0].header("User-Agent"), "zentik-updater/0.1.1");
}

TEST_F(UpdateClientTest, DecidesOnTheAnswer) {
  // The 204 and 404 answers carry a manifest for 9.0.0, far newer than 0.1.1. If the body were
  // read despite the status, these cases would report an update.
  server().route({.path = "/answer/204", .status = 204, .body = manifest_json("9.0.0")});
  server().route({.path = "/answer/404", .status = 404, .body = manifest_json("9.0.0")});
  server().route({.path = "/answer/500", .status = 500});
  server().route({.path = "/answer/html",
                  .headers = {{"Content-Type", "text/html"}},
                  .body = "<!doctype html><title>Maintenance</title>"});
  server().route({.path = "/answer/same", .body = manifest_json("0.1.1")});
  // A leading v is dropped before comparing: v0.1.0 is older than 0.1.1 and gives nothing, while
  // v0.2.0 is offered as 0.2.0.
  server().route({.path = "/answer/older", .body = manifest_json("v0.1.0")});
  server().route({.path = "/answer/newer", .body = manifest_json("v0.2.0")});
  // The version may come under `name` instead of `version`.
  server().route({.path = "/answer/name",
                  .body = R"({"name":"0.3.0","platforms":{"windows-x86_64":)" +
                          entry_json("https://u.example/p") + "}}"});
  // Without a `platforms` object the fields are looked for at the top level, and there the address
  // is missing.
  server().route({.path = "/answer/no-url", .body = R"({"version":"1.0.0","signature":"c2ln"})"});

  const struct {
    const char* path;
    std::string expected;
  } cases[] = {
      // A 204 means "nothing new" even with a body, which is not read.
      {"/answer/204", "none"},
      {"/answer/404", "error: " + std::string(kNoValidManifest)},
      {"/answer/500", "error: " + std::string(kNoValidManifest)},
      {"/answer/same", "none"},
      {"/answer/older", "none"},
      {"/answer/newer", "0.2.0 windows-x86_64"},
      {"/answer/name", "0.3.0 windows-x86_64"},
      {"/answer/no-url", "error: the `url` field was not set on the updater response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(check(client({server().url(c.path)})), c.expected);
  }
  EXPECT_THAT(check(client({server().url("/answer/html")})),
              StartsWith("error: error decoding response body: parse error at line 1, column 1"));
}

TEST_F(UpdateClientTest, TriesTheEndpointsInOrder) {
  server().route({.path = "/order/404", .status = 404});
  server().route({.path = "/order/204", .status = 204});
  server().route({.path = "/order/bad", .body = R"({"version":"x"})"});
  server().route({.path = "/order/good", .body = manifest_json("2.0.0")});
  server().route({.path = "/order/html", .body = "<html>"});
  const auto url = [&](const char* path) { return server().url(path); };
  // Nothing is expected to listen on port 1, so the request itself fails and no status is ever
  // received.
  const std::string unreachable = "https://127.0.0.1:1/latest.json";

  // An answer outside 2xx passes on to the next endpoint, and a manifest that reads clears an
  // earlier error.
  EXPECT_EQ(check(client({url("/order/404"), url("/order/good")})), "2.0.0 windows-x86_64");
  EXPECT_EQ(check(client({url("/order/bad"), url("/order/good")})), "2.0.0 windows-x86_64");
  EXPECT_EQ(check(client({unreachable, url("/order/good")})), "2.0.0 windows-x86_64");
  // The last error stands when no later endpoint delivers a manifest.
  EXPECT_EQ(check(client({url("/order/bad"), url("/order/404")})),
            "error: unexpected character 'x' while parsing major version number");
  EXPECT_THAT(check(client({unreachable, url("/order/404")})),
              StartsWith("error: error sending request for url (" + unreachable + "): "));

  // A 204 and a body that is not JSON end the check at once.
  server().clear_requests();
  EXPECT_EQ(check(client({url("/order/204"), url("/order/good")})), "none");
  // 37 is the length of the expected prefix; the parser's own words after it are left out of the
  // comparison.
  EXPECT_EQ(check(client({url("/order/html"), url("/order/good")})).substr(0, 37),
            "error: error decoding response body: ");
  // Holds only because the log was cleared after the earlier checks, which did ask for this path.
  // An empty list proves that the second endpoint was not even tried.
  EXPECT_TRUE(requests_for("/order/good").empty());
}

TEST_F(UpdateClientTest, FillsInThePlaceholders) {
  server().route(
      {.path = "/windows/x86_64/0.1.1%2Bb2/latest.json", .body = manifest_json("1.0.0")});
  // The plus sign makes escaping visible: it must arrive as %2B in the path and in the query,
  // where a bare plus is often read as a space.
  auto s = settings("0.1.1+b2");
  EXPECT_EQ(check(client({server().url("/{{target}}/{{arch}}/{{current_version}}/latest.json"
                                       "?bundle={{bundle_type}}&v={{current_version}}")},
                         s)),
            "1.0.0 windows-x86_64");

  // The earlier client took a copy of `s`, so this affects only the next one. Without an installer
  // kind the placeholder becomes "unknown" and is not left empty.
  s.platform.installer_kind.reset();
  EXPECT_EQ(check(client({server().url("/{{target}}/{{arch}}/{{current_version}}/latest.json"
                                       "?bundle={{bundle_type}}")},
                         s)),
            "1.0.0 windows-x86_64");

  const auto received = requests_for("/windows/");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].path, "/windows/x86_64/0.1.1%2Bb2/latest.json?bundle=nsis&v=0.1.1%2Bb2");
  EXPECT_EQ(received[1].path, "/windows/x86_64/0.1.1%2Bb2/latest.json?bundle=unknown");

  // An address without placeholders must come through substitution unchanged.
  const auto plain =
      detail::substitute(*url::Url::parse("https://u.example/desktop/latest.json"), settings());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->href(), "https://u.example/desktop/latest.json");
}

TEST_F(UpdateClientTest, DownloadsThePackageWhole) {
  // A chunked answer does not announce its length, so the client has to collect the body until the
  // last chunk without knowing the size beforehand.
  server().route(
      {.path = "/dl/package", .body_size = 300'000, .transfer = Route::Transfer::chunked});
  const auto c = client({server().url("/dl/latest.json")});
  AvailableUpdate update;
  update.download_url = server().url("/dl/package");
  auto package = c.download(update);
  ASSERT_TRUE(package) << package.error().message;
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 300,000-byte strings on a
  // mismatch.
  EXPECT_TRUE(std::string(package->begin(), package->end()) ==
              test_support::generated_body(300'000));

  const auto received = requests_for("/dl/package");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].header("Accept"), "application/octet-stream");
  EXPECT_EQ(received[0].header("User-Agent"), "zentik-updater/0.1.1");
}

TEST_F(UpdateClientTest, DownloadFailuresSayWhatHappened) {
  server().route({.path = "/dlf/404", .status = 404, .body = "gone"});
  server().route({.path = "/dlf/503", .status = 503});
  // The connection ends after 40,000 of 100,000 bytes. The part received must not be handed back
  // as a package.
  server().route({.path = "/dlf/cut",
                  .body_size = 100'000,
                  .fault = Route::Fault::cut,
                  .fault_after = 40'000});
  // The server holds still for 5 seconds, longer than the client's limit of 1 second, so the
  // client gives up first. Raising stall_timeout above this value would stop the test from
  // reaching the stall error.
  server().route({.path = "/dlf/stall",
                  .body_size = 100'000,
                  .fault = Route::Fault::stall_after_headers,
                  .fault_after = 10'000,
                  .stall_seconds = 5});
  const auto c = client({server().url("/dlf/latest.json")});
  // Gives "ok" on success, so a download that wrongly succeeds fails the comparison with a
  // readable value.
  const auto download = [&](const char* path) {
    AvailableUpdate update;
    update.download_url = server().url(path);
    auto package = c.download(update);
    return package ? "ok" : package.error().message;
  };
  EXPECT_EQ(download("/dlf/404"), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(download("/dlf/503"), "`Download request failed with status: 503 Service Unavailable`");
  EXPECT_THAT(download("/dlf/cut"),
              StartsWith("error reading response body for url (" + server().url("/dlf/cut") + ")"));
  EXPECT_EQ(download("/dlf/stall"),
            "error reading response body for url (" + server().url("/dlf/stall") +
                "): the transfer stalled: nothing was received for 1 seconds");
}

}  // namespace
}  // namespace zentik::updater
