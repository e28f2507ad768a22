#include <signal.h>
#include <spawn.h>

#include <cstring>

#include "src/updater/starter.hpp"

extern char** environ;

namespace zentik::updater {
namespace {

// The started program outlives this one: a session of its own, so that it is not ended with
// ours, default signal handling and no signals blocked (whatever this process had set up), and
// none of our descriptors but the standard three.
class DetachedStarter final : public Starter {
 public:
  Result<void> start(const Launch& launch) override {
    std::vector<std::string> args;
    args.push_back(launch.file.string());
    args.insert(args.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = 0;
    const int error =
        ::posix_spawn(&pid, args.front().c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error != 0) return fail("could not start " + args.front() + ": " + std::strerror(error));
    return {};
  }
};

}  // namespace

std::unique_ptr<Starter> system_starter() {
  return std::make_unique<DetachedStarter>();
}

}  // namespace zentik::updater
