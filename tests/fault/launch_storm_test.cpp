// Twenty copies started at the same moment, each with a marker argument of its own: exactly one
// becomes the first copy, it receives the launches of all nineteen others, and each of those
// ends with status 0 having said nothing. The copies are the single-instance probe, which makes
// the program's own start-up check; they are held at a gate after fork and let go together.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace zentik::fault {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;

constexpr int kCopies = 20;
constexpr int kRounds = 3;

struct Copy {
  pid_t pid = -1;
  std::string marker;
  fs::path out;
  fs::path err;
  int status = -1;
};

TEST(LaunchStorm, OneFirstCopyReceivesEveryOtherLaunch) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir temp;
    const fs::path runtime = temp / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    std::vector<std::string> env_text = {"XDG_RUNTIME_DIR=" + runtime.string(),
                                         "PROBE_EXPECT=" + std::to_string(kCopies - 1)};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      if (!text.starts_with("XDG_RUNTIME_DIR=") && !text.starts_with("PROBE_EXPECT=")) {
        env_text.emplace_back(text);
      }
    }
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    std::vector<Copy> copies(kCopies);
    for (int i = 0; i < kCopies; ++i) {
      Copy& copy = copies[i];
      copy.marker = "marker-" + std::to_string(round) + "-" + std::to_string(i);
      copy.out = temp / (copy.marker + ".out");
      copy.err = temp / (copy.marker + ".err");
      copy.pid = ::fork();
      ASSERT_GE(copy.pid, 0);
      if (copy.pid == 0) {
        const int out = ::open(copy.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(copy.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(126);
        ::close(out);
        ::close(err);
        ::close(gate[1]);
        char go = 0;
        (void)!::read(gate[0], &go, 1);  // returns when the test closes its end: all at once
        char* argv[] = {const_cast<char*>(ZENTIK_SINGLE_INSTANCE_PROBE), copy.marker.data(),
                        nullptr};
        ::execve(argv[0], argv, envp.data());
        _exit(127);
      }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    // Every copy ends by itself: a later one within about eleven seconds, the first once it has
    // all nineteen launches or after its own limit of sixty.
    for (Copy& copy : copies) {
      int status = 0;
      ::waitpid(copy.pid, &status, 0);
      copy.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<const Copy*> firsts;
    for (const Copy& copy : copies) {
      if (read_text(copy.out).starts_with("ready\n")) firsts.push_back(&copy);
    }
    ASSERT_EQ(firsts.size(), 1u);
    const Copy& first = *firsts.front();
    EXPECT_EQ(first.status, 0) << read_text(first.err);

    std::set<std::string> expected;
    for (const Copy& copy : copies) {
      if (&copy == &first) continue;
      expected.insert(copy.marker);
      EXPECT_EQ(copy.status, 0) << copy.marker;
      EXPECT_EQ(read_text(copy.out), "") << copy.marker;
      EXPECT_EQ(read_text(copy.err), "") << copy.marker;
    }
    std::multiset<std::string> received;
    std::istringstream lines(read_text(first.out).substr(6));
    for (std::string line; std::getline(lines, line);) {
      const auto launch = json::parse(line);
      ASSERT_TRUE(launch) << line;
      const auto& args = launch->at("args");
      ASSERT_EQ(args.size(), 2u) << line;
      EXPECT_EQ(args.at(0), ZENTIK_SINGLE_INSTANCE_PROBE);
      received.insert(args.at(1).get<std::string>());
    }
    EXPECT_EQ(std::set<std::string>(received.begin(), received.end()), expected);
    EXPECT_EQ(received.size(), expected.size()) << "a launch arrived twice";
  }
}

}  // namespace
}  // namespace zentik::fault
