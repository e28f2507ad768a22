// Stands in for the program in the end-to-end update tests: the update subsystem wired as the
// application wires it, with the real platform detection, cache directory, hand-off and exit. It
// is copied to a file that is then started as "the running AppImage".
//
// From the environment: ZENTIK_E2E_PUBKEY (the signer's key), ZENTIK_E2E_MODE ("start": only the
// kept update at start; "loop": then the update loop with waits that take no time, and a quit),
// ZENTIK_E2E_MANIFEST_URL and ZENTIK_E2E_CA_FILE (for the loop). It prints what happens on
// standard output: "clean-up" before the hand-off, "relabel", "started normally", "quit normally".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/update/cache_dir.hpp"
#include "src/update/kept_update.hpp"
#include "src/update/pending_update.hpp"
#include "src/update/update_loop.hpp"

namespace {

namespace update = zentik::update;
namespace updater = zentik::updater;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

class QuickHost final : public update::LoopHost {
 public:
  bool sleep(std::chrono::seconds) override { return ++waits_ <= 3; }
  void relabel_quit_item() override { say("relabel"); }
  std::optional<std::filesystem::path> cache_dir() const override {
    return update::app_cache_dir("com.zentik.desktop");
  }

 private:
  int waits_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  updater::Config config;
  config.pubkey = env("ZENTIK_E2E_PUBKEY");
  update::UpdateConfig update_config{
      .settings =
          updater::make_settings(config, "0.1.1", std::vector<std::string>(argv + 1, argv + argc)),
      .manifest_url = env("ZENTIK_E2E_MANIFEST_URL"),
  };
  if (update_config.manifest_url.empty()) {
    update_config.manifest_url = "https://updates.zentik.com/desktop/latest.json";
  }
  update_config.settings.http.extra_ca_file = env("ZENTIK_E2E_CA_FILE");
  const auto cache_dir = update::app_cache_dir("com.zentik.desktop");
  const auto handoff = updater::system_handoff_environment("Zentik", [] { say("clean-up"); });

  update::install_at_start(update_config, cache_dir, handoff, update::report_to_stderr);
  say("started normally");
  if (env("ZENTIK_E2E_MODE") != "loop") return 0;

  QuickHost host;
  update::PendingUpdate pending;
  update::run_update_loop(update_config, host, pending, update::report_to_stderr);
  update::install_pending_update(pending, cache_dir, handoff, update::report_to_stderr);
  say("quit normally");
  return 0;
}
