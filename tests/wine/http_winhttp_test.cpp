// The WinHTTP client against a real loopback peer: a plain-HTTP Winsock server on 127.0.0.1
// that answers each path with scripted bytes. TLS to a throw-away CA is covered on Linux; here
// the client's own logic (heads, bodies, redirects, faults) meets a real socket.
#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/http.hpp"

namespace zentik {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One scripted reply. Nothing computes or checks the head, so a Content-Length in `bytes` can
// promise more than follows, which the cut-short and stall tests rely on.
struct Answer {
  std::string bytes;   // sent as they are, head and body
  bool stall = false;  // send `bytes`, then stay silent until the server stops
};

// One thread accepts and hands each connection to a worker thread, so a stalled reply does not
// hold up the next connection. Tests add routes and read the recorded requests from their own
// thread while workers run; `mutex_` guards both containers.
class LoopbackServer {
 public:
  LoopbackServer() {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port stays zero, so bind picks a free one and getsockname writes it back into `address`.
    // Test programs running side by side therefore do not compete for a fixed port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "could not listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    // Started last, once the listener and port are set, because `serve` uses the listener at once.
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    // The order matters. The flag releases stalled workers, which look at it every 50 ms, and
    // closing the listener makes accept fail so that `serve` returns. The accept thread is joined
    // before the loop over `workers_`, because it appends to that vector without a lock.
    // WSACleanup comes last, when no thread uses a socket any more.
    stopping_ = true;
    ::closesocket(listener_);
    thread_.join();
    for (auto& worker : workers_) worker.join();
    if (started_) ::WSACleanup();
  }

  // The threads hold `this`, so the server must stay at one address; deleting the copies rules out
  // moves as well.
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // The path must match the request target exactly, query included. A second call for the same
  // path replaces the answer.
  void route(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(answer);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Returns a copy, so the caller can inspect it without the lock while workers go on recording.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Ends every stall now, as the server's end would.
  void stop_stalling() { stopping_ = true; }

 private:
  void serve() {
    for (;;) {
      SOCKET client = ::accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      workers_.emplace_back([this, client] { answer(client); });
    }
  }

  void answer(SOCKET client) {
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends a request head, which may arrive in several pieces. A
    // peer that closes early, or a receive error, ends the loop with whatever came so far.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    // Takes the text between the first two spaces: "GET /gone HTTP/1.1" gives "/gone". With no
    // space at all, npos + 1 wraps to 0 and the path becomes the whole text, which matches no
    // route and gets the 404.
    const auto path_start = request.find(' ') + 1;
    const auto path = request.substr(path_start, request.find(' ', path_start) - path_start);
    Answer reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
    {
      std::lock_guard lock(mutex_);
      // Recorded before any byte is sent, so a test that has its reply also finds the request
      // here. The answer is copied out under the same lock, which is then released; a stall
      // holding it would block `requests()` and `route()`.
      requests_.push_back(request);
      if (const auto it = routes_.find(path); it != routes_.end()) reply = it->second;
    }
    ::send(client, reply.bytes.data(), static_cast<int>(reply.bytes.size()), 0);
    while (reply.stall && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::shutdown(client, SD_SEND);
    ::closesocket(client);
  }

  bool started_ = false;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  // Needs no lock: the accept thread alone appends, and the destructor reads it after joining that
  // thread.
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::map<std::string, Answer> routes_;
  std::vector<std::string> requests_;
};

// What one transfer produced: the final result, how often the head callback ran, and the body
// bytes in order of arrival. The result starts as a failure, so a fetch that never ran cannot pass
// for a success.
struct Fetched {
  Result<http::Response> result = fail("not run");
  int heads = 0;
  std::string body;
};

// Runs one GET and gathers what the callbacks see. `decision` is what the head callback returns,
// so it settles whether the client delivers the body. The callbacks refer to the local `fetched`,
// which is sound because `get` returns its result before `fetch` does.
Fetched fetch(const http::Client& client, const std::string& url,
              http::Body decision = http::Body::read, http::Headers headers = {}) {
  Fetched fetched;
  http::ResponseHandler handler{
      .on_head =
          [&](const http::Response&) {
            ++fetched.heads;
            return decision;
          },
      .on_chunk = [&](std::span<const std::uint8_t> chunk) -> Result<void> {
        fetched.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
      },
  };
  fetched.result = client.get({.url = url, .headers = std::move(headers)}, handler);
  return fetched;
}

// The server is declared first, so it is destroyed last and outlives the client that talks to it.
// The two-second stall time appears again in the message that SilentServerIsAStall expects.
class WinHttpClient : public ::testing::Test {
 protected:
  LoopbackServer server;
  http::Client client{
      {.user_agent = "zentik-updater/0.1.1", .stall_timeout = std::chrono::seconds(2)}};
};

TEST_F(WinHttpClient, DeliversHeadAndBodyAndSendsTheHeaders) {
  // The length must equal the Content-Length written in the head below; a shorter body would be an
  // error, as BodyCutShortIsAnError shows.
  const std::string body(200000, 'z');
  server.route("/latest.json", {"HTTP/1.1 200 OK\r\nContent-Length: 200000\r\nX-Two: a\r\n"
                                "Connection: close\r\n\r\n" +
                                body});
  const auto fetched =
      fetch(client, server.url("/latest.json"), http::Body::read, {{"Accept", "application/json"}});
  ASSERT_TRUE(fetched.result) << fetched.result.error().message;
  EXPECT_EQ(fetched.result->status, 200);
  // The server sent "X-Two", so this also checks that header lookup ignores case.
  EXPECT_EQ(fetched.result->header("x-two"), "a");
  EXPECT_EQ(fetched.heads, 1);
  EXPECT_EQ(fetched.body, body);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0], StartsWith("GET /latest.json HTTP/1.1\r\n"));
  EXPECT_THAT(requests[0], HasSubstr("User-Agent: zentik-updater/0.1.1\r\n"));
  EXPECT_THAT(requests[0], HasSubstr("Accept: application/json\r\n"));
}

// A 410 is still a successful transfer: the result holds the response, and the status is for the
// caller to judge.
TEST_F(WinHttpClient, SkippedBodyIsNotDelivered) {
  server.route("/gone",
               {"HTTP/1.1 410 Gone\r\nContent-Length: 5\r\nConnection: close\r\n\r\ngone!"});
  const auto fetched = fetch(client, server.url("/gone"), http::Body::skip);
  ASSERT_TRUE(fetched.result) << fetched.result.error().message;
  EXPECT_EQ(fetched.result->status, 410);
  EXPECT_EQ(fetched.body, "");
}

// The relative Location resolves against the plain-http request url, so the target is http as well
// and is refused. The head count of 0 shows that the redirect response never reaches the handler.
TEST_F(WinHttpClient, RefusesRedirectsAwayFromHttps) {
  server.route("/old", {"HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n"
                        "Connection: close\r\n\r\n"});
  const auto fetched = fetch(client, server.url("/old"));
  ASSERT_FALSE(fetched.result);
  EXPECT_THAT(fetched.result.error().message,
              HasSubstr("refusing to follow a redirect to a non-https url (" + server.url("/new")));
  EXPECT_EQ(fetched.heads, 0);
}

// The head promises 100 bytes, but 10 arrive before the connection closes. Treating that close as
// a normal end would pass off a truncated download as complete.
TEST_F(WinHttpClient, BodyCutShortIsAnError) {
  server.route("/cut", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n"
                        "only ten.."});
  const auto fetched = fetch(client, server.url("/cut"));
  ASSERT_FALSE(fetched.result);
  EXPECT_THAT(fetched.result.error().message,
              StartsWith("error reading response body for url (" + server.url("/cut") + "): "));
}

// Wine's WinHTTP (8.0) applies no receive time-out while it waits for the head, so there the
// request would wait for ever; Windows ends it after the stall time.
bool under_wine() {
  // ntdll is loaded in every Windows process, and Wine's own copy exports this extra function, so
  // its presence tells the two apart.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(WinHttpClient, SilentServerIsAStall) {
  if (under_wine()) GTEST_SKIP() << "Wine's WinHTTP has no time-out for the head";
  // Empty bytes with a stall: the connection is accepted and the request read, but not even a
  // status line comes back.
  server.route("/silent", {"", true});
  const auto fetched = fetch(client, server.url("/silent"));
  ASSERT_FALSE(fetched.result);
  EXPECT_EQ(fetched.result.error().message,
            "error sending request for url (" + server.url("/silent") +
                "): the transfer stalled: nothing was received for 2 seconds");
}

TEST_F(WinHttpClient, StallInTheBodyIsABodyError) {
  // Sends 5 of the promised 100 bytes and keeps the connection open, so the client sees silence
  // rather than an early close. The error must name the body phase, not the sending of the
  // request.
  server.route("/slow", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nstart", true});
  const auto fetched = fetch(client, server.url("/slow"));
  ASSERT_FALSE(fetched.result);
  EXPECT_THAT(fetched.result.error().message, StartsWith("error reading response body"));
  EXPECT_THAT(fetched.result.error().message, HasSubstr("stalled"));
}

// The program's quit: a stop request ends the transfer while it waits for the head and while it
// waits for the body, with the stall guard off. Only if the stop could not reach the transfer
// does the server let go after the test's patience, and the error then says something else.
TEST_F(WinHttpClient, AStopRequestEndsTheTransferAtOnce) {
  // Windows ends a synchronous call when another thread closes its request handle
  // (WinHttpCloseHandle); Wine's WinHTTP (8.0) lets the call wait on until the server lets go.
  if (under_wine()) GTEST_SKIP() << "Wine's WinHTTP does not end a call whose handle is closed";
  const http::Client patient{
      {.user_agent = "zentik-updater/0.1.1", .stall_timeout = std::chrono::seconds(0)}};
  server.route("/silent", {"", true});
  server.route("/slow", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nstart", true});
  const struct {
    std::string path;
    std::string error_start;
  } cases[] = {
      {"/silent", "error sending request for url ("},
      {"/slow", "error reading response body for url ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Taken before the transfer starts, so the helper thread can tell this case's request from
    // earlier ones: 0 for the first case, 1 for the second once the first has made its request.
    const std::size_t seen = server.requests().size();
    std::stop_source stop;
    std::atomic<bool> ended = false;
    std::atomic<bool> released = false;  // by the server, the stop having failed to end it
    std::thread quit([&] {
      // One 30-second deadline covers both waits below: for the request to reach the server, then
      // for the transfer to end after the stop.
      const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (server.requests().size() == seen && std::chrono::steady_clock::now() < patience) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      stop.request_stop();
      while (!ended && std::chrono::steady_clock::now() < patience) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // The fallback keeps a failed stop from hanging the test. The server's flag is never reset,
      // so stalls in later cases would end at once too.
      if (!ended) {
        released = true;
        server.stop_stalling();
      }
    });
    const auto result =
        patient.get({.url = server.url(c.path), .stop = stop.get_token()}, http::ResponseHandler{});
    // Set before the join, or the helper would wait out its patience. The join comes before the
    // assertions because ASSERT_FALSE may return from the test, and destroying a joinable thread
    // ends the program.
    ended = true;
    quit.join();
    ASSERT_FALSE(result);
    EXPECT_FALSE(released) << "only the server's end ended the transfer";
    EXPECT_EQ(result.error().message,
              c.error_start + server.url(c.path) + "): the transfer was cancelled");
  }
}

TEST(WinHttpClientErrors, RefusedBeforeAnyConnection) {
  const http::Client client{{}};
  // Each message is a part of the expected error, not the whole. The header value holds a line
  // break that, sent as it is, would start a second header, "X-B".
  const struct {
    const char* name;
    http::Headers headers;
    std::string url;
    const char* message;
  } cases[] = {
      {"header name", {{"Bad Name", "x"}}, "https://127.0.0.1/", "invalid request header name"},
      {"header value", {{"X-A", "a\r\nX-B: b"}}, "https://127.0.0.1/", "invalid value"},
      {"scheme", {}, "ftp://127.0.0.1/", "error sending request for url (ftp://127.0.0.1/)"},
  };
  for (const auto& c : cases) {
    const auto fetched = fetch(client, c.url, http::Body::read, c.headers);
    ASSERT_FALSE(fetched.result) << c.name;
    EXPECT_THAT(fetched.result.error().message, HasSubstr(c.message)) << c.name;
  }
}

// An option this client cannot honour must fail the request and be named in the error, so that a
// caller does not believe the extra CA is in use.
TEST(WinHttpClientErrors, ExtraCaFileIsRefusedRatherThanIgnored) {
  const http::Client client{{.extra_ca_file = "ca.pem"}};
  const auto fetched = fetch(client, "https://127.0.0.1/");
  ASSERT_FALSE(fetched.result);
  EXPECT_THAT(fetched.result.error().message, HasSubstr("extra_ca_file"));
}

}  // namespace
}  // namespace zentik
