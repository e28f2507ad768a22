/*
 * Starts a child process with posix_spawnp, feeds it through one pipe and gathers its output
 * through another. run_program keeps a fixed order: fill and close the input, spawn, close the
 * parent's copies of the child's ends, read to the end of the output, then wait for the exit
 * status. Fd closes the descriptors on every early return.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "tools/zentik-release/process.hpp"

extern char** environ;

namespace zentik::release {
namespace {

// Owns one descriptor, with -1 for none. A move leaves -1 behind, so a descriptor is closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

std::string errno_text(int code) {
  return std::strerror(code);
}

// Both ends close on exec: only the duplicates the child is given survive into it.
Result<std::pair<Fd, Fd>> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail("cannot make a pipe: " + errno_text(errno));
  return std::pair{Fd(ends[0]), Fd(ends[1])};
}

}  // namespace

Result<Finished> run_program(const std::vector<std::string>& argv, std::string_view input) {
  if (argv.empty()) return fail("no program to run");
  auto in = make_pipe();
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());

  // The whole input goes into the pipe before the program starts, so nothing here waits on it.
  if (input.size() > PIPE_BUF) return fail("the input for " + argv[0] + " is too long");
  if (!input.empty() &&
      ::write(in->second.get(), input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    return fail("cannot write the input for " + argv[0] + ": " + errno_text(errno));
  }
  // A program that reads its input to the end would otherwise wait for more while this one waits
  // for its output.
  in->second.reset();

  SpawnActions actions;
  // dup2 clears close-on-exec on the duplicate, so the child keeps 0, 1 and 2 while the pipe ends
  // themselves close.
  posix_spawn_file_actions_adddup2(actions.get(), in->first.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), out->second.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), out->second.get(), STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno.
  if (const int error = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
      error != 0) {
    return fail("cannot start " + argv[0] + ": " + errno_text(error));
  }
  in->first.reset();
  // While this process holds a write end, read never returns 0 and the loop below would not
  // finish.
  out->second.reset();

  Finished finished;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out->first.get(), buffer, sizeof buffer);
    if (n > 0) {
      finished.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // Waiting comes after reading: a child with more output than the pipe holds would block on its
  // write and never exit.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("cannot wait for " + argv[0] + ": " + errno_text(errno));
  }
  // Exit status 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return finished;
}

Result<std::filesystem::path> own_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot find this program's own file: " + error.message());
  return path;
}

}  // namespace zentik::release
