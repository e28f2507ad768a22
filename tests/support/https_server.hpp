// Starts tests/support/https_server.py: a scripted HTTPS server on 127.0.0.1 with a throw-away
// CA made for it, so tests talk to a real TLS peer. The server stops when this object goes (or,
// should the test process die, when its stdin closes).
//
//   test_support::HttpsServer server;
//   ASSERT_TRUE(server.running()) << server.failure();
//   server.route({.path = "/latest.json", .body = R"({"version":"1.0.0"})"});
//   ... GET server.url("/latest.json") trusting server.ca_file() ...
//   EXPECT_EQ(server.requests().at(0).header("Accept"), "application/json");
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// Handed to posix_spawn in start(), so the Python child runs with this process's environment.
extern char** environ;

namespace zentik::test_support {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// How the server answers one path. The body is `body`, else the bytes of `body_file`, else
// `generated_body(body_size)`.
struct Route {
  enum class Transfer { length, chunked, close };
  enum class Fault {
    none,
    cut,                  // send `fault_after` body bytes, then close the connection cleanly
    reset,                // the same, ended by a TCP reset
    stall,                // read the request, answer nothing
    stall_after_headers,  // send the head and `fault_after` body bytes, then nothing
  };

  // Designated initializers must follow declaration order, so moving a field here breaks callers
  // such as Route{.status = 404, .body = "..."}. Fields left out keep the defaults below: status
  // 200, a body framed by its length, no fault.
  std::string path{};
  int status = 200;
  HeaderPairs headers{};
  std::string body{};
  std::filesystem::path body_file{};
  std::size_t body_size = 0;
  Transfer transfer = Transfer::length;
  std::size_t chunk_size = 4096;
  Fault fault = Fault::none;
  std::size_t fault_after = 0;
  int stall_seconds = 60;
};

// The server's generated body: byte i is i % 251, so a lost or repeated piece shows.
inline std::string generated_body(std::size_t size) {
  std::string body(size, '\0');
  // 251 does not divide the default chunk size: 4096 % 251 is 80, so dropping one such chunk puts
  // byte 80 where byte 0 is expected instead of lining up with the pattern again.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i % 251);
  return body;
}

struct ReceivedRequest {
  std::string method;
  std::string path;
  // Kept as a list of pairs, not a map, so repeated headers and their order survive.
  HeaderPairs headers;

  // The first header called `name`, compared without regard to case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      // The sizes are compared first because std::equal is given no end for `name` and would read
      // past a shorter one.
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            // std::tolower is undefined for negative values, which a plain char above 0x7F may be;
            // hence the casts.
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return std::nullopt;
  }
};

// Owns the child process, both pipe ends and the temporary folder. Start-up problems do not throw:
// they end up in failure_, and running() only tells whether start-up succeeded. A server that dies
// later shows as a test failure from the next command().
class HttpsServer {
 public:
  struct Options {
    // The subjectAltName of the server certificate.
    std::string names = "IP:127.0.0.1,DNS:localhost";
  };

  // Delegates instead of giving the other constructor a default argument: Options{} there would
  // need the nested struct's member initializer before HttpsServer is complete, which GCC and
  // Clang reject.
  HttpsServer() : HttpsServer(Options{}) {}

  explicit HttpsServer(const Options& options) {
    // A write to a server that has died must fail the test, not kill the test process.
    ::signal(SIGPIPE, SIG_IGN);
    // mkdtemp overwrites the six X's in place with a unique suffix, so the pattern has to be a
    // writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "zentik-https-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      failure_ = "mkdtemp failed";
      return;
    }
    directory_ = pattern;
    start(options);
  }

  // The server is stopped before its folder is removed, so it is not running on files that vanish.
  // The error_code overload keeps a failed removal from throwing out of the destructor, and
  // directory_ is empty if mkdtemp failed.
  ~HttpsServer() {
    stop();
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }

  // A copy would close the same descriptors, wait for the same child and delete the same folder a
  // second time. Deleting the copies also leaves the class without implicit moves.
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  [[nodiscard]] bool running() const { return failure_.empty(); }
  [[nodiscard]] const std::string& failure() const { return failure_; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::filesystem::path& ca_file() const { return ca_file_; }
  [[nodiscard]] const std::filesystem::path& directory() const { return directory_; }

  // Nothing is put between port and path, so `path` must begin with "/". The host is the IP
  // address that the default certificate names cover.
  [[nodiscard]] std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  void route(const Route& route) {
    nlohmann::json message = {
        {"op", "route"},
        {"path", route.path},
        {"status", route.status},
        {"headers", nlohmann::json::array()},
        {"transfer", transfer_name(route.transfer)},
        {"chunk_size", route.chunk_size},
        {"fault", fault_name(route.fault)},
        {"fault_after", route.fault_after},
        {"stall_seconds", route.stall_seconds},
    };
    for (const auto& [name, value] : route.headers) message["headers"].push_back({name, value});
    // The body travels as hex because nlohmann's dump() throws on strings that are not valid
    // UTF-8, and a body may hold any bytes. An empty body counts as not set, so the next source is
    // tried; if all three are unset, no body key is sent.
    if (!route.body.empty()) {
      message["body_hex"] = hex(route.body);
    } else if (!route.body_file.empty()) {
      message["body_file"] = route.body_file.string();
    } else if (route.body_size > 0) {
      message["body_size"] = route.body_size;
    }
    const auto reply = command(message);
    // command() returns an empty object when the exchange itself fails, so "ok" then falls back to
    // false and the refusal is reported as well.
    if (!reply.value("ok", false)) ADD_FAILURE() << "https_server refused a route: " << reply;
  }

  [[nodiscard]] std::vector<ReceivedRequest> requests() {
    std::vector<ReceivedRequest> out;
    const auto reply = command({{"op", "requests"}});
    // An empty list can also mean that the exchange failed; command() has then already recorded a
    // test failure.
    if (!reply.contains("requests")) return out;
    for (const auto& item : reply["requests"]) {
      ReceivedRequest request{item["method"], item["path"], {}};
      for (const auto& header : item["headers"]) request.headers.emplace_back(header[0], header[1]);
      out.push_back(std::move(request));
    }
    return out;
  }

  void clear_requests() { (void)command({{"op", "clear"}}); }

 private:
  static constexpr auto kStartTimeout = std::chrono::seconds(60);
  static constexpr auto kReplyTimeout = std::chrono::seconds(30);
  static constexpr auto kStopTimeout = std::chrono::seconds(5);

  // These names are the wire format shared with https_server.py, so a new enumerator needs a case
  // here and support in the script. Without a case it would be sent as "length".
  static const char* transfer_name(Route::Transfer transfer) {
    switch (transfer) {
      case Route::Transfer::chunked:
        return "chunked";
      case Route::Transfer::close:
        return "close";
      case Route::Transfer::length:
        break;
    }
    return "length";
  }

  static const char* fault_name(Route::Fault fault) {
    switch (fault) {
      case Route::Fault::cut:
        return "cut";
      case Route::Fault::reset:
        return "reset";
      case Route::Fault::stall:
        return "stall";
      case Route::Fault::stall_after_headers:
        return "stall_after_headers";
      case Route::Fault::none:
        break;
    }
    return "none";
  }

  // Two lowercase digits per byte, high half first: 0xC3 gives 12 and 3, so "c3". The loop
  // variable is unsigned because a negative char would shift to a negative index.
  static std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
    return out;
  }

  void start(const Options& options) {
    int to_child[2];
    int from_child[2];
    // O_CLOEXEC keeps the original descriptors out of the child; only the copies made by dup2
    // below, which do not carry the flag, survive the exec. Otherwise the server would hold the
    // write end of its own stdin and never see it close.
    if (::pipe2(to_child, O_CLOEXEC) != 0) {
      failure_ = "pipe2 failed";
      return;
    }
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
      ::close(to_child[0]);
      ::close(to_child[1]);
      failure_ = "pipe2 failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);

    const std::string script = std::string(ZENTIK_SOURCE_DIR) + "/tests/support/https_server.py";
    const std::string dir = directory_.string();
    std::vector<std::string> args = {"/usr/bin/python3", script,        "--dir",         dir,
                                     "--names",          options.names, "--max-seconds", "900"};
    // The pointers lead into the strings of `args`, which must therefore stay alive and unchanged
    // until posix_spawn returns. The list ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The child's ends are closed in this process, so a server that dies gives end of file in
    // read_line() instead of a wait for the full timeout. The remaining ends are stored before the
    // spawn result is checked, so stop() closes them on failure too.
    to_server_ = to_child[1];
    from_server_ = from_child[0];
    if (spawned != 0) {
      // After a failed spawn the value of pid_ is unspecified; -1 keeps stop() from waiting for or
      // killing some other process.
      pid_ = -1;
      failure_ = "could not start /usr/bin/python3";
      return;
    }

    // The first line the server prints is its ready message, a JSON object with the port and the
    // CA file. Waiting for it here means that url() and ca_file() are usable once the constructor
    // succeeds.
    const auto line = read_line(kStartTimeout);
    if (!line) {
      failure_ = "https_server.py did not report its port (see its messages above)";
      return;
    }
    const auto ready = nlohmann::json::parse(*line, nullptr, false);
    if (ready.is_discarded() || !ready.contains("port")) {
      failure_ = "https_server.py said: " + *line;
      return;
    }
    port_ = ready["port"].get<int>();
    ca_file_ = ready["ca_file"].get<std::string>();
  }

  // Can be called after a failed or partial start: each resource is checked, then set back to -1.
  void stop() {
    // Closing its stdin is the server's signal to go; a kill is the fallback.
    if (to_server_ >= 0) ::close(to_server_);
    to_server_ = -1;
    if (pid_ > 0) {
      const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
      // waitpid returns 0 while the child still runs; its pid or an error ends the loop. After a
      // SIGKILL a blocking wait reaps the child, so no zombie stays behind.
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      pid_ = -1;
    }
    if (from_server_ >= 0) ::close(from_server_);
    from_server_ = -1;
  }

  // Sends one JSON line and reads one line back, so replies pair with requests by order alone.
  // Every failure is recorded on the current test and yields an empty object, letting callers use
  // their defaults.
  nlohmann::json command(const nlohmann::json& message) {
    if (!running()) {
      ADD_FAILURE() << "https_server is not running: " << failure_;
      return nlohmann::json::object();
    }
    // dump() without indentation escapes newlines inside strings, so the message is one line and
    // the added newline ends it.
    const std::string line = message.dump() + "\n";
    // A pipe may accept only part of a long message, such as a large hex body, so writing resumes
    // at the first unsent byte. A call interrupted by a signal is repeated.
    for (std::size_t written = 0; written < line.size();) {
      const ssize_t n = ::write(to_server_, line.data() + written, line.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ADD_FAILURE() << "could not write to https_server";
        return nlohmann::json::object();
      }
      written += static_cast<std::size_t>(n);
    }
    const auto reply = read_line(kReplyTimeout);
    if (!reply) {
      ADD_FAILURE() << "https_server did not answer " << message;
      return nlohmann::json::object();
    }
    auto parsed = nlohmann::json::parse(*reply, nullptr, false);
    if (parsed.is_discarded()) {
      ADD_FAILURE() << "https_server answered: " << *reply;
      return nlohmann::json::object();
    }
    return parsed;
  }

  // Returns the next line without its newline, or nothing on timeout, error or end of file. Bytes
  // after the newline wait in buffer_: with "a\nb" it returns "a" and keeps "b" for the next call.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    // One fixed deadline covers the whole line, so output that trickles in cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{from_server_, POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(from_server_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // Zero means end of file: the server has closed its stdout, usually by exiting.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::filesystem::path directory_;
  std::filesystem::path ca_file_;
  std::string failure_;
  std::string buffer_;
  // Above zero only while there is a child to reap; stop() relies on this.
  pid_t pid_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
  int port_ = 0;
};

}  // namespace zentik::test_support
