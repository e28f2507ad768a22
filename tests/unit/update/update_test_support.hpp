// Shared by the update tests, on Linux and under Wine: temporary directories, files, a starter
// that records instead of starting, and a line recorder. Keys and signatures come from
// "test_signer.hpp" (linux/: the real minisign tool; win32/: the project's own signer).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "base/error.hpp"
#include "src/update/report.hpp"
#include "src/updater/handoff.hpp"
#include "src/updater/starter.hpp"
#include "tests/support/temp_dir.hpp"

namespace zentik::update_test {

namespace fs = std::filesystem;

using ::zentik::test_support::TempDir;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

inline std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Records what would have been started.
class FakeStarter final : public updater::Starter {
 public:
  Result<void> start(const updater::Launch& launch) override {
    launches.push_back(launch);
    return answer;
  }

  std::vector<updater::Launch> launches;
  Result<void> answer{};
};

// A hand-off environment whose start and exit are recorded; `events` shows their order together
// with the clean-up before exit.
struct FakeHandoff {
  std::shared_ptr<FakeStarter> starter = std::make_shared<FakeStarter>();
  std::vector<std::string> events;

  updater::HandoffEnvironment environment(const fs::path& temp_dir,
                                          std::optional<fs::path> appimage = std::nullopt) {
    return updater::HandoffEnvironment{
        .product_name = "Zentik",
        .temp_dir = temp_dir,
        .system_root = "C:\\Windows",
        .appimage = std::move(appimage),
        .before_exit = [this] { events.emplace_back("before exit"); },
        .after_failed_start = [this] { events.emplace_back("after failed start"); },
        .starter = std::make_shared<RecordingStarter>(this),
        .exit_process = [this] { events.emplace_back("exit 0"); },
    };
  }

 private:
  struct RecordingStarter final : updater::Starter {
    explicit RecordingStarter(FakeHandoff* owner) : owner_(owner) {}
    Result<void> start(const updater::Launch& launch) override {
      owner_->events.emplace_back("start " + launch.file.string());
      return owner_->starter->start(launch);
    }
    FakeHandoff* owner_;
  };
};

// Collects the lines a Report receives.
struct Lines {
  std::vector<std::string> lines;
  update::Report report() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

}  // namespace zentik::update_test
