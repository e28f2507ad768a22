// A process that writes without end, for the kill -9 tests: it prints "ready" and then repeats
// one real write path until it is killed.
//
//   fault_writer keep <cache dir> <release dir>   keeps the updates <release dir>/release-N.json
//                                                 with package-N.bin (N = 0, 1) in turn, verified
//                                                 against <release dir>/pubkey first
//   fault_writer state <file>                     saves the window state of a window "main" whose
//                                                 size grows by one pixel per save
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "desktop/window_state_store.hpp"
#include "src/update/kept_update.hpp"
#include "src/updater/client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zentik;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

int die(const std::string& why) {
  std::fprintf(stderr, "fault_writer: %s\n", why.c_str());
  return 2;
}

void ready() {
  std::puts("ready");
  std::fflush(stdout);
}

int keep_forever(const fs::path& cache_dir, const fs::path& releases) {
  updater::Settings settings;
  settings.current_version = "0.1.1";
  settings.pubkey = read_file(releases / "pubkey");
  settings.platform = {.target = "linux", .arch = "x86_64", .installer_kind = "appimage"};
  std::vector<std::pair<updater::AvailableUpdate, std::vector<std::uint8_t>>> updates;
  for (const char* n : {"0", "1"}) {
    auto manifest =
        json::parse_document(read_file(releases / ("release-" + std::string(n) + ".json")));
    if (!manifest) return die(manifest.error().message);
    auto update = updater::select(settings, manifest->root());
    if (!update || !*update) return die("release " + std::string(n) + " is not offered");
    const std::string package = read_file(releases / ("package-" + std::string(n) + ".bin"));
    std::vector<std::uint8_t> bytes(package.begin(), package.end());
    // Only what would pass at the next start is worth keeping here.
    if (auto verified = updater::verify(**update, bytes); !verified) {
      return die(verified.error().message);
    }
    updates.emplace_back(std::move(**update), std::move(bytes));
  }
  ready();
  const fs::path dir = update::kept_update_dir(cache_dir);
  for (std::size_t i = 0;; ++i) {
    const auto& [update, package] = updates[i % 2];
    if (auto kept = update::keep_update(dir, update, package); !kept) {
      return die(kept.error().message);
    }
  }
}

// A window that is always where the last save left it, one pixel bigger each time it is asked.
class GrowingWindow final : public desktop::StateWindow {
 public:
  std::uint32_t width = 1000;

  std::string label() const override { return "main"; }
  bool can_set_position() const override { return true; }
  Result<bool> is_maximized() const override { return false; }
  Result<bool> is_minimized() const override { return false; }
  Result<bool> is_fullscreen() const override { return false; }
  Result<bool> is_visible() const override { return true; }
  Result<bool> is_decorated() const override { return false; }
  Result<shell::PhysicalSize> inner_size() const override {
    return shell::PhysicalSize{width, 700};
  }
  Result<shell::PhysicalPosition> outer_position() const override {
    return shell::PhysicalPosition{static_cast<std::int32_t>(width) - 900, 40};
  }
  Result<std::vector<shell::Monitor>> monitors() const override {
    return std::vector<shell::Monitor>{};
  }
  Result<void> set_decorations(bool) override { return {}; }
  Result<void> set_outer_position(shell::PhysicalPosition) override { return {}; }
  Result<void> set_inner_size(shell::PhysicalSize) override { return {}; }
  Result<void> maximize() override { return {}; }
  Result<void> set_fullscreen(bool) override { return {}; }
  Result<void> show() override { return {}; }
  Result<void> focus() override { return {}; }
};

int save_forever(const fs::path& file) {
  desktop::WindowStateStore store(file);
  store.load();
  auto window = std::make_shared<GrowingWindow>();
  const desktop::StateWindowLookup lookup = [&](std::string_view label) {
    return label == "main" ? window : nullptr;
  };
  ready();
  for (;; ++window->width) {
    if (auto saved = store.save(desktop::kRememberedState, lookup); !saved) {
      return die(saved.error().message);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "keep") return keep_forever(args[1], args[2]);
  if (args.size() == 2 && args[0] == "state") return save_forever(args[1]);
  return die("usage: fault_writer keep <cache dir> <release dir> | state <file>");
}
