/*
 * Sets up what the window tests run against and lets them wait without freezing the GTK loop.
 * Certificate and page server come from child processes, openssl through the shell and python3
 * through GLib's spawn; the server reports its ports on its standard output, and the origins are
 * built from them. A certificate has to exist before a server that uses it is constructed, since
 * only its file paths are passed on. The waiting functions run the default main context on the
 * calling thread, so window callbacks fire inside them.
 */
#include "tests/e2e/support/e2e.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zentik::e2e {

namespace {

std::string read_file(const std::filesystem::path& path) {
  // A file that can't be opened gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TestCertificate make_test_certificate(const std::filesystem::path& dir) {
  TestCertificate made{dir / "cert.pem", dir / "key.pem", {}};
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
      " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
      made.key.string() + "' -out '" + made.certificate.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
  made.certificate_pem = read_file(made.certificate);
  return made;
}

PageServer::PageServer(const std::filesystem::path& root, const TestCertificate* certificate) {
  std::vector<std::string> args{"python3", ZENTIK_SOURCE_DIR "/tests/e2e/page_server.py", "--root",
                                root.string()};
  if (certificate != nullptr) {
    args.insert(args.end(),
                {"--cert", certificate->certificate.string(), "--key", certificate->key.string()});
  }
  // These pointers borrow the strings' own buffers, so `args` must be complete by now and outlive
  // the spawn call; growing it later could move them.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  GError* error = nullptr;
  GPid pid = 0;
  int out_fd = -1;
  if (!g_spawn_async_with_pipes(
          nullptr, argv.data(), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
          nullptr, &pid, &stdin_fd_, &out_fd, nullptr, &error)) {
    std::fprintf(stderr, "page server: %s\n", error->message);
    g_error_free(error);
    return;
  }
  // Set only after a successful spawn, so the destructor never signals or waits for a child that
  // doesn't exist.
  pid_ = pid;
  FILE* out = fdopen(out_fd, "r");
  char line[256] = {};
  // Blocks until the server prints its first line. With {"http": 40001, "https": null} the http
  // port becomes 40001 and the https port stays 0; text that isn't a JSON object leaves both at 0,
  // and ok() is false.
  if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
    auto ports = nlohmann::json::parse(line, nullptr, false);
    if (ports.is_object()) {
      http_port_ = ports.value("http", 0);
      if (ports["https"].is_number()) https_port_ = ports["https"].get<int>();
    }
  }
  if (out != nullptr) std::fclose(out);
}

PageServer::~PageServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // The child was spawned with DO_NOT_REAP_CHILD, so without this wait it would remain a zombie.
    waitpid(pid_, nullptr, 0);
  }
}

std::string PageServer::http_origin() const {
  return "http://127.0.0.1:" + std::to_string(http_port_);
}

std::string PageServer::https_origin(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(https_port_);
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A ticking source keeps the blocking iteration from sleeping past the deadline.
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Checked before the first iteration, so a condition that already holds returns without
  // dispatching any events.
  bool reached = done();
  while (!reached && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    reached = done();
  }
  g_source_remove(tick);
  return reached;
}

void pump_for(std::chrono::milliseconds duration) {
  // For 100 ms the condition turns true at the first check after 100 ms, well before the 200 ms
  // limit.
  const auto end = std::chrono::steady_clock::now() + duration;
  (void)pump_until([&] { return std::chrono::steady_clock::now() >= end; }, duration * 2);
}

std::filesystem::path pages_dir() {
  return ZENTIK_SOURCE_DIR "/tests/e2e/pages";
}

int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // The port is still zero here, which makes the kernel choose one; getsockname then reads back
  // its choice.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace zentik::e2e
