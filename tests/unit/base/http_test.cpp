/*
 * Runs the HTTP client against an HTTPS server on the loopback address and checks what it delivers
 * and how it fails. A typical test registers a route, calls fetch and then examines the Fetched
 * record that the handlers filled in, sometimes together with the requests the server received.
 * The server is shared by the tests of a suite, routes and request log included, so the tests keep
 * to different paths. Tests that need an unsuitable certificate or a port that never answers set
 * up their own server or socket.
 */
#include "base/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "tests/support/https_server.hpp"

namespace zentik {
namespace {

using test_support::generated_body;
using test_support::HttpsServer;
using test_support::Route;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The expected stall messages spell out "2 seconds", so a change here has to be made in those
// texts too.
constexpr auto kTestStall = std::chrono::seconds(2);

// What one GET delivered to its handler.
struct Fetched {
  // Starts as an error, so a record that was never filled in cannot pass for an answer.
  Result<http::Response> result = fail("not run");
  int heads = 0;
  int head_status = 0;
  int chunks = 0;
  std::string body;
};

// Performs one GET and records what the handlers saw. Both handlers write into the local record by
// reference, and it is returned only after get has come back with the outcome. The decision is
// what on_head answers, so a caller chooses here whether the body is read.
Fetched fetch(const http::Client& client, const std::string& url,
              http::Body decision = http::Body::read, http::Headers headers = {}) {
  Fetched fetched;
  http::ResponseHandler handler{
      .on_head =
          [&](const http::Response& head) {
            // Counted rather than flagged, so that a test can tell that a redirect's own head was
            // not passed on.
            ++fetched.heads;
            fetched.head_status = head.status;
            return decision;
          },
      .on_chunk = [&](std::span<const std::uint8_t> chunk) -> Result<void> {
        ++fetched.chunks;
        fetched.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
      },
  };
  fetched.result = client.get({.url = url, .headers = std::move(headers)}, handler);
  return fetched;
}

// A socket that holds a loopback port and refuses or ignores whoever connects.
class QuietPort {
 public:
  // The port in the zeroed address is 0, which lets the kernel pick a free one. Without listening,
  // the port is held but connections to it are refused. With listening, the kernel completes the
  // TCP connection from its queue although nobody accepts it, so the client connects and then
  // hears nothing.
  explicit QuietPort(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The order matters: listen needs the bound address, and getsockname can report the chosen
    // port only after bind.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        (listening && ::listen(fd_, 4) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "could not set up a loopback socket";
    }
    port_ = ntohs(address.sin_port);
  }
  ~QuietPort() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  QuietPort(const QuietPort&) = delete;
  QuietPort& operator=(const QuietPort&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_;
  int port_ = 0;
};

class HttpClient : public ::testing::Test {
 protected:
  // GoogleTest runs this once per suite, and the two parameterised suites derived from this
  // fixture are suites of their own, so each starts with a fresh server.
  static void SetUpTestSuite() { server_ = std::make_unique<HttpsServer>(); }
  static void TearDownTestSuite() { server_.reset(); }

  // A fatal failure in SetUp keeps the test body from running, so a server that did not start is
  // reported with its reason and not as a string of connection errors.
  void SetUp() override { ASSERT_TRUE(server_->running()) << server_->failure(); }

  static HttpsServer& server() { return *server_; }

  // The extra CA file is what makes the test server's certificate acceptable. A stall time of 0
  // switches the stall guard off.
  static http::Client client(std::chrono::seconds stall = kTestStall) {
    return http::Client({.user_agent = "zentik-updater/0.1.1",
                         .stall_timeout = stall,
                         .extra_ca_file = server_->ca_file()});
  }

  // The log holds the requests of earlier tests as well, hence the filter by path. It works on a
  // local list, so the server's log stays as it was.
  static std::vector<test_support::ReceivedRequest> requests_for(std::string_view path) {
    auto all = server_->requests();
    std::erase_if(all, [&](const auto& request) { return request.path != path; });
    return all;
  }

 private:
  static inline std::unique_ptr<HttpsServer> server_;
};

TEST_F(HttpClient, SendsTheHeadersAndUserAgentAndReportsTheAnswer) {
  server().route({.path = "/desktop/latest.json",
                  .headers = {{"Content-Type", "application/json"}, {"X-Release", "1.4.0"}},
                  .body = R"({"version":"1.4.0"})"});

  const auto fetched = fetch(client(), server().url("/desktop/latest.json"), http::Body::read,
                             {{"Accept", "application/json"}});

  ASSERT_TRUE(fetched.result.has_value()) << fetched.result.error().message;
  EXPECT_EQ(fetched.result->status, 200);
  EXPECT_EQ(fetched.result->url, server().url("/desktop/latest.json"));
  // The header was set as "Content-Type" and is asked for in lower case: lookups ignore the case
  // of the name.
  EXPECT_EQ(fetched.result->header("content-type"), "application/json");
  EXPECT_EQ(fetched.result->header("X-RELEASE"), "1.4.0");
  EXPECT_EQ(fetched.heads, 1);
  EXPECT_EQ(fetched.body, R"({"version":"1.4.0"})");

  const auto received = requests_for("/desktop/latest.json");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].header("User-Agent"), "zentik-updater/0.1.1");
  EXPECT_EQ(received[0].header("Accept"), "application/json");
  EXPECT_EQ(received[0].header("Host"), "127.0.0.1:" + std::to_string(server().port()));
}

TEST_F(HttpClient, ReportsTheStatusBeforeTheBody) {
  for (const int status : {200, 201, 206, 400, 404, 418, 500, 503}) {
    SCOPED_TRACE(status);
    const std::string path = "/status/" + std::to_string(status);
    server().route({.path = path, .status = status, .body = "page"});

    const auto fetched = fetch(client(), server().url(path));

    // An error status is still a completed transfer, so result holds a response even for 404 or
    // 503. Errors are kept for transfers that fail.
    ASSERT_TRUE(fetched.result.has_value()) << fetched.result.error().message;
    EXPECT_EQ(fetched.result->status, status);
    EXPECT_EQ(fetched.head_status, status);
    EXPECT_EQ(fetched.body, "page");
  }
}

TEST_F(HttpClient, LeavesTheBodyUnreadWhenTheCallerSaysSo) {
  server().route({.path = "/error-page", .status = 500, .body = generated_body(100'000)});
  // The server offers 100,000 bytes, but with Body::skip on_chunk must not run at all, and the
  // transfer still counts as a success.
  const auto skipped = fetch(client(), server().url("/error-page"), http::Body::skip);
  ASSERT_TRUE(skipped.result.has_value()) << skipped.result.error().message;
  EXPECT_EQ(skipped.result->status, 500);
  EXPECT_EQ(skipped.chunks, 0);
}

TEST_F(HttpClient, NoContentWithABodyIsNeverRead) {
  server().route({.path = "/none", .status = 204, .body = "a body a 204 must not have"});
  // The caller's decision makes no difference here: on_head is called once either way and the body
  // is never delivered.
  for (const auto decision : {http::Body::skip, http::Body::read}) {
    const auto fetched = fetch(client(), server().url("/none"), decision);
    ASSERT_TRUE(fetched.result.has_value()) << fetched.result.error().message;
    EXPECT_EQ(fetched.result->status, 204);
    EXPECT_EQ(fetched.heads, 1);
    EXPECT_EQ(fetched.chunks, 0);
  }
}

struct BodyCase {
  const char* name;
  std::size_t size;
  // Decides how the end of the body is marked: by a length, by chunked encoding or by closing the
  // connection.
  Route::Transfer transfer;
};

class HttpBody : public HttpClient, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(HttpBody, ArrivesCompleteAndInOrder) {
  const auto& param = GetParam();
  const std::string path = std::string("/body/") + param.name;
  server().route(
      {.path = path, .body_size = param.size, .transfer = param.transfer, .chunk_size = 1000});

  const auto fetched = fetch(client(), server().url(path));

  ASSERT_TRUE(fetched.result.has_value()) << fetched.result.error().message;
  EXPECT_EQ(fetched.body.size(), param.size);
  // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of body.
  EXPECT_TRUE(fetched.body == generated_body(param.size)) << "the body differs";
  // A large body has to arrive in pieces and not be collected into one chunk first.
  if (param.size > 1'000'000) {
    EXPECT_GT(fetched.chunks, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, HttpBody,
    ::testing::Values(BodyCase{"empty", 0, Route::Transfer::length},
                      BodyCase{"one_byte", 1, Route::Transfer::length},
                      BodyCase{"large_with_length", 5'000'000, Route::Transfer::length},
                      BodyCase{"large_chunked", 3'000'000, Route::Transfer::chunked},
                      BodyCase{"large_until_close", 3'000'000, Route::Transfer::close}),
    [](const auto& row) { return std::string(row.param.name); });

struct CutCase {
  const char* name;
  Route::Transfer transfer;
  Route::Fault fault;
};

class HttpCutOff : public HttpClient, public ::testing::WithParamInterface<CutCase> {};

TEST_P(HttpCutOff, IsAnErrorNotAShortBody) {
  const auto& param = GetParam();
  const std::string path = std::string("/cut/") + param.name;
  // The fault strikes after 70,000 of 200,000 bytes, when the head has long arrived. That is why
  // status 200 is still recorded although the transfer ends in an error.
  server().route({.path = path,
                  .body_size = 200'000,
                  .transfer = param.transfer,
                  .fault = param.fault,
                  .fault_after = 70'000});

  const auto fetched = fetch(client(), server().url(path));

  ASSERT_FALSE(fetched.result.has_value());
  // Only the start is compared; the cause that follows the URL is left open.
  EXPECT_THAT(fetched.result.error().message,
              StartsWith("error reading response body for url (" + server().url(path) + "): "));
  EXPECT_EQ(fetched.head_status, 200);
  EXPECT_LT(fetched.body.size(), 200'000u);
}

// There is no row for a body that ends with the connection, because a client cannot tell an early
// close from the proper end there.
INSTANTIATE_TEST_SUITE_P(
    Faults, HttpCutOff,
    ::testing::Values(CutCase{"closed_with_length", Route::Transfer::length, Route::Fault::cut},
                      CutCase{"closed_chunked", Route::Transfer::chunked, Route::Fault::cut},
                      CutCase{"reset_with_length", Route::Transfer::length, Route::Fault::reset},
                      CutCase{"reset_chunked", Route::Transfer::chunked, Route::Fault::reset}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(HttpClient, AStalledAnswerIsAbandoned) {
  // The two routes stall in different phases. Silence before the head counts as a failure to send
  // the request, silence after it as a failure to read the body, and the message begins
  // accordingly.
  server().route({.path = "/stall/silent", .fault = Route::Fault::stall});
  server().route({.path = "/stall/mid-body",
                  .body_size = 100'000,
                  .fault = Route::Fault::stall_after_headers,
                  .fault_after = 10'000});

  const auto silent = fetch(client(), server().url("/stall/silent"));
  ASSERT_FALSE(silent.result.has_value());
  EXPECT_EQ(silent.result.error().message,
            "error sending request for url (" + server().url("/stall/silent") +
                "): the transfer stalled: nothing was received for 2 seconds");
  EXPECT_EQ(silent.heads, 0);

  const auto mid_body = fetch(client(), server().url("/stall/mid-body"));
  ASSERT_FALSE(mid_body.result.has_value());
  EXPECT_EQ(mid_body.result.error().message,
            "error reading response body for url (" + server().url("/stall/mid-body") +
                "): the transfer stalled: nothing was received for 2 seconds");
  // What arrived before the stall was handed over. The comparison relies on generated_body giving
  // the same leading bytes whatever the length.
  EXPECT_EQ(mid_body.body, generated_body(10'000));
}

// The program's quit: a stop request ends the transfer in whatever phase it is, with the stall
// guard off, so that nothing but the stop could end it before the server lets go (60 s).
TEST_F(HttpClient, AStopRequestEndsTheTransferInEveryPhase) {
  server().route({.path = "/stop/silent", .fault = Route::Fault::stall});
  server().route({.path = "/stop/mid-body",
                  .body_size = 100'000,
                  .fault = Route::Fault::stall_after_headers,
                  .fault_after = 10'000});
  const struct {
    std::string path;
    bool head_first;  // stop once the head has arrived, not only the request
    std::string error_start;
  } cases[] = {
      {"/stop/silent", false, "error sending request for url ("},
      {"/stop/mid-body", true, "error reading response body for url ("},
  };
  // Upper limit for the waiting thread below. It is shorter than the 60 seconds the server holds
  // on, so the stop is requested in time even if the awaited phase is never seen.
  const auto patience = std::chrono::seconds(30);
  for (const auto& c : cases) {
    const std::string url = server().url(c.path);
    SCOPED_TRACE(url);
    std::stop_source stop;
    // Written by the handler on the test's thread and read by the quit thread, hence atomic.
    std::atomic<bool> head = false;
    const http::ResponseHandler handler{.on_head = [&](const http::Response&) {
      head = true;
      return http::Body::read;
    }};
    // Polls every 20 ms until the transfer has reached the wanted phase: the head has arrived for
    // "/stop/mid-body", or the server has logged the request for "/stop/silent". Then, or when
    // patience runs out, it requests the stop while get is still blocking the test's thread.
    std::thread quit([&] {
      const auto until = std::chrono::steady_clock::now() + patience;
      while ((c.head_first ? !head.load() : requests_for(c.path).empty()) &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      stop.request_stop();
    });
    const auto result =
        client(std::chrono::seconds(0)).get({.url = url, .stop = stop.get_token()}, handler);
    // Must come before the assertions: a failing ASSERT returns from the test, and destroying a
    // std::thread that has not been joined terminates the program.
    quit.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error_start + url + "): the transfer was cancelled");
  }
  // Stopped before it began, a request sends nothing.
  std::stop_source stopped;
  stopped.request_stop();
  const auto none =
      client().get({.url = server().url("/stop/never"), .stop = stopped.get_token()}, {});
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(requests_for("/stop/never").empty());
}

TEST_F(HttpClient, AStalledHandshakeIsAbandoned) {
  // Connections wait in the listen queue and never get a TLS answer.
  const QuietPort mute(/*listening=*/true);
  const auto fetched = fetch(client(), mute.url());
  ASSERT_FALSE(fetched.result.has_value());
  // The TLS handshake belongs to the sending phase, so the message is the same as for a server
  // that is silent after the request.
  EXPECT_EQ(fetched.result.error().message,
            "error sending request for url (" + mute.url() +
                "): the transfer stalled: nothing was received for 2 seconds");
}

TEST_F(HttpClient, AnUnreachableServerNamesTheUrlAndTheCause) {
  const QuietPort closed(/*listening=*/false);
  const auto fetched = fetch(client(), closed.url());
  ASSERT_FALSE(fetched.result.has_value());
  EXPECT_THAT(fetched.result.error().message,
              StartsWith("error sending request for url (" + closed.url() +
                         "): Couldn't connect to server"));
}

TEST_F(HttpClient, RefusesAServerItsTrustedCertificatesDoNotVouchFor) {
  server().route({.path = "/untrusted", .body = "secret"});
  // Has no extra CA file, which is the only thing that sets it apart from the fixture's client in
  // how it judges the certificate.
  const http::Client no_test_ca({.user_agent = "zentik-updater/0.1.1"});

  const auto fetched = fetch(no_test_ca, server().url("/untrusted"));

  ASSERT_FALSE(fetched.result.has_value());
  EXPECT_THAT(fetched.result.error().message,
              StartsWith("error sending request for url (" + server().url("/untrusted") + "): "));
  EXPECT_THAT(fetched.result.error().message, HasSubstr("certificate"));
  // The refusal happens during the handshake: no head is delivered, and the server never gets to
  // see the path or the headers.
  EXPECT_EQ(fetched.heads, 0);
  EXPECT_TRUE(requests_for("/untrusted").empty());
}

TEST(HttpHostName, RefusesACertificateForAnotherName) {
  // Its certificate names only other.example, while the URL uses 127.0.0.1. The client below is
  // given the matching CA file, so the name is all that is left to object to.
  HttpsServer elsewhere({.names = "DNS:other.example"});
  ASSERT_TRUE(elsewhere.running()) << elsewhere.failure();
  elsewhere.route({.path = "/", .body = "secret"});
  const http::Client client({.user_agent = "zentik-updater/0.1.1",
                             .stall_timeout = kTestStall,
                             .extra_ca_file = elsewhere.ca_file()});

  const auto fetched = fetch(client, elsewhere.url("/"));

  ASSERT_FALSE(fetched.result.has_value());
  EXPECT_THAT(fetched.result.error().message,
              StartsWith("error sending request for url (" + elsewhere.url("/") + "): "));
  EXPECT_THAT(fetched.result.error().message, HasSubstr("127.0.0.1"));
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(HttpClient, FollowsRedirectsToHttpsOnly) {
  server().route({.path = "/moved",
                  .status = 302,
                  .headers = {{"Location", "/moved/here"}},
                  .body = "redirect page"});
  server().route({.path = "/moved/here", .body = "package"});
  const auto followed = fetch(client(), server().url("/moved"));
  ASSERT_TRUE(followed.result.has_value()) << followed.result.error().message;
  EXPECT_EQ(followed.result->status, 200);
  // The relative Location was resolved against the first URL, and the response reports the address
  // it finally came from. The 302 itself stays hidden: on_head ran once, and "redirect page" is
  // not in the body.
  EXPECT_EQ(followed.result->url, server().url("/moved/here"));
  EXPECT_EQ(followed.heads, 1);
  EXPECT_EQ(followed.body, "package");

  // Same host, port and path as the page that was followed above; only the scheme differs, so the
  // scheme alone causes the refusal.
  const std::string plain = "http://127.0.0.1:" + std::to_string(server().port()) + "/moved/here";
  server().route({.path = "/downgrade", .status = 301, .headers = {{"Location", plain}}});
  const auto downgraded = fetch(client(), server().url("/downgrade"));
  ASSERT_FALSE(downgraded.result.has_value());
  EXPECT_EQ(downgraded.result.error().message,
            "error sending request for url (" + server().url("/downgrade") +
                "): refusing to follow a redirect to a non-https url (" + plain + ")");
  EXPECT_EQ(downgraded.heads, 0);

  // Redirects to itself, so only the limit on the number of redirects can end it.
  server().route({.path = "/loop", .status = 307, .headers = {{"Location", "/loop"}}});
  const auto looped = fetch(client(), server().url("/loop"));
  ASSERT_FALSE(looped.result.has_value());
  EXPECT_THAT(looped.result.error().message, HasSubstr("too many redirects"));
}

TEST_F(HttpClient, AChunkHandlerErrorEndsTheTransferAsItStands) {
  server().route({.path = "/big", .body_size = 2'000'000});
  std::size_t seen = 0;
  const auto result =
      client().get({.url = server().url("/big")},
                   {.on_head = [](const http::Response&) { return http::Body::read; },
                    .on_chunk = [&](std::span<const std::uint8_t> chunk) -> Result<void> {
                      seen += chunk.size();
                      // Returning an error from on_chunk ends the transfer, and get passes that
                      // error on unchanged, without the "error reading response body" prefix that
                      // transfer failures carry.
                      if (seen > 100'000) return fail("the package is larger than expected");
                      return {};
                    }});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "the package is larger than expected");
}

TEST_F(HttpClient, AnExceptionInAHandlerReachesTheCaller) {
  server().route({.path = "/throws", .body = "x"});
  const auto throwing = [&] {
    (void)client().get({.url = server().url("/throws")},
                       {.on_head = [](const http::Response&) -> http::Body {
                         throw std::runtime_error("handler failed");
                       }});
  };
  // The exception has to come out of get with its own type and not as an error result.
  EXPECT_THROW(throwing(), std::runtime_error);
}

TEST_F(HttpClient, RefusesHeadersThatWouldInjectLines) {
  // CR LF would end the Accept line and start a second header. The client refuses before anything
  // is sent, and its message names the header but does not repeat the value.
  const auto fetched = fetch(client(), server().url("/injected"), http::Body::read,
                             {{"Accept", "application/json\r\nX-Injected: 1"}});
  ASSERT_FALSE(fetched.result.has_value());
  EXPECT_EQ(fetched.result.error().message, "invalid value for request header `Accept`");
  EXPECT_TRUE(requests_for("/injected").empty());
}

TEST_F(HttpClient, ServesSeveralThreadsAtOnce) {
  server().route({.path = "/shared", .body_size = 500'000});
  // Sized before the threads start, because each of them keeps a reference to its own element.
  // Growing the vector later would invalidate these references, and separate elements need no
  // lock.
  std::vector<Fetched> results(4);
  {
    // The inner scope matters: the jthread destructors join at its end, so the results are
    // complete before they are read.
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&] { result = fetch(client(), server().url("/shared")); });
    }
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result.result.has_value()) << result.result.error().message;
    EXPECT_TRUE(result.body == generated_body(500'000));
  }
}

TEST(HttpReasonPhrase, CoversTheStandardCodes) {
  // The rows with 299, 599 and 0 have no standard phrase and give an empty one. status_text then
  // returns the bare number, with no space after it.
  const std::pair<int, std::string_view> cases[] = {
      {100, "Continue"},
      {200, "OK"},
      {204, "No Content"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {308, "Permanent Redirect"},
      {404, "Not Found"},
      {413, "Payload Too Large"},
      {418, "I'm a teapot"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
      {511, "Network Authentication Required"},
      {299, ""},
      {599, ""},
      {0, ""},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(http::reason_phrase(status), phrase);
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(599), "599");
}

}  // namespace
}  // namespace zentik
