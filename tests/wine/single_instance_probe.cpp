// A console program that makes the start-up check the way the application does, for the tests of
// the single-instance handshake between real Windows processes. Its identifier comes from
// PROBE_IDENTIFIER, so that each test has objects of its own.
//
// A second copy forwards its launch and ends with status 0, printing nothing on stdout (a failure
// to forward is one line on stderr). The first copy serves on its main thread and prints one JSON
// line per forwarded launch ({"cwd": ..., "args": [...]}); it ends after $PROBE_EXPECT launches
// (default 1), or after 60 seconds with status 3 so that a broken test cannot leave it behind.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "desktop/single_instance.hpp"

int main() {
  const char* identifier = std::getenv("PROBE_IDENTIFIER");
  auto claim = zentik::desktop::check_single_instance(identifier != nullptr ? identifier : "probe");
  if (!claim) return 0;

  const char* expect_text = std::getenv("PROBE_EXPECT");
  const int expect = expect_text != nullptr ? std::atoi(expect_text) : 1;

  std::stop_source stop;
  int received = 0;
  bool timed_out = false;
  std::jthread limit([&](std::stop_token finished) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!finished.stop_requested() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!finished.stop_requested()) {
      timed_out = true;
      stop.request_stop();
    }
  });
  claim->serve(
      [&](zentik::desktop::ForwardedLaunch launch) {
        zentik::json::Value line = {{"cwd", launch.working_directory}, {"args", launch.arguments}};
        std::puts(zentik::json::to_compact_string(line).c_str());
        std::fflush(stdout);
        if (++received >= expect) stop.request_stop();
      },
      stop.get_token());
  limit.request_stop();
  limit.join();
  return timed_out ? 3 : 0;
}
