// Helpers every real-window test uses: a loopback page server over http and https, a throw-away
// certificate for it, and waiting on the GTK main loop for something to happen.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace zentik::e2e {

using ::zentik::test_support::TempDir;

// A self-signed certificate for "localhost" and 127.0.0.1, made with the openssl tool.
struct TestCertificate {
  std::filesystem::path certificate;
  std::filesystem::path key;
  std::string certificate_pem;
};
TestCertificate make_test_certificate(const std::filesystem::path& dir);

// tests/e2e/page_server.py serving `root`; stopped when the value goes.
class PageServer {
 public:
  PageServer(const std::filesystem::path& root, const TestCertificate* certificate);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // "http://127.0.0.1:<port>" and "https://localhost:<port>"; the https server also answers as
  // https://127.0.0.1:<port>, another origin, for cross-origin frames.
  std::string http_origin() const;
  std::string https_origin(const std::string& host = "localhost") const;
  bool ok() const { return http_port_ != 0; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int http_port_ = 0;
  int https_port_ = 0;
};

// Runs the default GLib main context until `done` holds or `limit` passes; false on timeout.
// The limit only keeps a broken test from hanging; it is no measure of speed.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));
// Runs the main context for about `duration`, to let things that should not happen show up.
void pump_for(std::chrono::milliseconds duration);

// A loopback TCP port that nothing listened on a moment ago (the system's choice); 0 on failure.
int free_loopback_port();

// The source folder of the test pages.
std::filesystem::path pages_dir();

}  // namespace zentik::e2e
