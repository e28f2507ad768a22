// Keys and signatures made by the real minisign tool, which the Linux build's tests drive as a
// program (and programs run without a shell).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/unit/update/update_test_support.hpp"

extern char** environ;

namespace zentik::update_test {

// Runs a program without a shell, so arguments need no quoting. Standard output and error go to
// `log`. Returns the exit status, or -1 when it could not be started or did not exit normally.
inline int run(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A key pair made by the real minisign tool, and signatures it makes with it.
class ToolSigner {
 public:
  // Null when the tool is missing or fails; `why` then says so.
  static std::unique_ptr<ToolSigner> create(const fs::path& dir, std::string& why) {
    auto signer = std::unique_ptr<ToolSigner>(new ToolSigner(dir));
    if (run({"minisign", "-v"}, signer->log()) != 0) {
      why = "the minisign tool is not installed (Debian package minisign)";
      return nullptr;
    }
    if (!signer->tool(
            {"-G", "-W", "-p", signer->public_key_file(), "-s", signer->secret_key_file()})) {
      why = "minisign -G failed: " + read_text(signer->log());
      return nullptr;
    }
    return signer;
  }

  [[nodiscard]] fs::path public_key_file() const { return dir_ / "key.pub"; }
  [[nodiscard]] fs::path secret_key_file() const { return dir_ / "key.key"; }
  // The form the program's configuration holds: base64 of the public-key file's text.
  [[nodiscard]] std::string pubkey() const { return base64::encode(read_text(public_key_file())); }

  // The .minisig text the tool writes for `data`, in pre-hashed mode unless `legacy`.
  [[nodiscard]] std::string signature_file(std::string_view data, std::string_view trusted_comment,
                                           bool legacy = false) {
    const fs::path file = dir_ / ("data-" + std::to_string(++count_));
    write_text(file, data);
    std::vector<std::string> args = {"-S", "-s", secret_key_file(),         "-m",
                                     file, "-x", file.string() + ".minisig"};
    if (!trusted_comment.empty()) {
      args.emplace_back("-t");
      args.emplace_back(trusted_comment);
    }
    if (legacy) args.emplace_back("-l");
    EXPECT_TRUE(tool(args)) << read_text(log());
    return read_text(file.string() + ".minisig");
  }

  // The form a manifest carries: base64 of the .minisig text.
  [[nodiscard]] std::string sign(std::string_view data, std::string_view trusted_comment,
                                 bool legacy = false) {
    return base64::encode(signature_file(data, trusted_comment, legacy));
  }

 private:
  explicit ToolSigner(fs::path dir) : dir_(std::move(dir)) {}
  [[nodiscard]] fs::path log() const { return dir_ / "minisign.log"; }
  bool tool(std::vector<std::string> args) {
    args.insert(args.begin(), "minisign");
    return run(args, log()) == 0;
  }

  fs::path dir_;
  int count_ = 0;
};

using TestSigner = ToolSigner;

}  // namespace zentik::update_test
