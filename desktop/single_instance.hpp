// One copy of the program per user. The first copy holds a per-user instance lock and serves a
// channel; a later copy finds the lock taken, sends its working directory and command line over
// the channel and ends. Needs nothing of the shell, so that a program can decide this before it
// sets up its windowing and web engine, and a second start costs little more than a process.
//
//   auto claim = desktop::check_single_instance("com.zentik.desktop");
//   if (!claim) return 0;  // a second copy: its launch went to the first one
//   ...later, on a thread of its own: claim->serve(receive, stop_token);
//
// The shell extension (single_instance_extension.hpp) wraps the same steps.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "base/error.hpp"
#include "desktop/single_instance_payload.hpp"

namespace zentik::desktop {

// The per-user objects named after the application identifier: the instance lock
// (identifier + "-sim") and the channel the first copy serves (identifier + "-sic").
struct InstancePaths {
  std::filesystem::path lock;
  std::filesystem::path channel;
};

// On Linux both live in $XDG_RUNTIME_DIR, or where that is unset in a folder of this user's under
// the temporary folder, made private to the user here. A folder that is not this user's alone
// is refused: whoever else can write there could pose as the first copy and read the links
// (sign-in data included) that a second copy forwards.
// On Windows they are names, not files: the lock is a named mutex in the user's logon session,
// the channel the class of the first copy's message window, whose title is the class name with
// "-siw" for its "-sic".
[[nodiscard]] Result<InstancePaths> instance_paths(std::string_view identifier);

// Called by `serve` for each forwarded launch; the sender gets its answer when this returns.
using LaunchReceiver = std::function<void(ForwardedLaunch launch)>;

// The first copy's standing: the instance lock and, once `listen` succeeds, the channel. Both are
// given up when it is destroyed, the channel first, so a copy started in between finds the lock
// still taken rather than a channel of nobody's.
class InstanceClaim {
 public:
  InstanceClaim(InstanceClaim&&) noexcept;
  InstanceClaim& operator=(InstanceClaim&&) noexcept;
  ~InstanceClaim();

  // A stand-in for a program that could not take the lock: it runs as a first copy, alone in
  // guarding nothing, and serves nothing.
  static InstanceClaim unguarded();

  bool holds_lock() const;
  // Lets the next copy take the lock while this one is on its way out: an installer hand-off
  // starts the new release before this process ends, and that copy must not find us still
  // holding it (it would forward its launch to a process that is exiting). The channel stays.
  void release_lock();
  // After `release_lock`, when the installer could not be started and the program carries on:
  // takes the lock again, so that the next launch (a sign-in link among them) forwards to this
  // copy instead of becoming a second one. Fails when another copy took it in between, or the
  // lock cannot be used; the claim then holds none. Does nothing while the lock is held.
  [[nodiscard]] Result<void> take_lock_back();
  // Opens the channel, replacing one a crashed copy left behind (the lock says no live copy
  // uses it). On Linux only peers of this user are answered; on Windows the message window is
  // made by `serve`, since a window's messages go to the thread that made it, and what the system
  // guarantees about its senders is told in single_instance_win32.cpp.
  [[nodiscard]] Result<void> listen();

  // Answers forwarded launches until `stop`: each complete message goes to `receive` and its
  // sender is answered once that returns, so the sender knows the launch was taken. A peer gets a
  // bounded time and size for its message, and peers are served side by side, so a slow or
  // silent one holds up nobody. Blocks; run it on a thread of its own. Returns at once without
  // a channel. On Windows the thread runs the message window's loop, and senders are served one
  // at a time, as the system delivers sent messages.
  void serve(const LaunchReceiver& receive, std::stop_token stop);

 private:
  struct Native;
  explicit InstanceClaim(std::unique_ptr<Native> native);
  friend Result<std::optional<InstanceClaim>> claim_instance(const InstancePaths& paths);

  std::unique_ptr<Native> native_;
};

// Takes the instance lock without waiting: a claim for the first copy, nothing when another copy
// holds the lock.
[[nodiscard]] Result<std::optional<InstanceClaim>> claim_instance(const InstancePaths& paths);

// From a second copy to the first: up to 40 attempts 25 ms apart to reach the channel, then at
// most 10,000 ms to send and be answered. The error is the warning to print.
[[nodiscard]] Result<void> forward_launch(const InstancePaths& paths,
                                          const ForwardedLaunch& launch);

// This process's working directory ("" when it cannot be told) and command line.
[[nodiscard]] ForwardedLaunch current_launch();

// The start-up check, meant as the first thing the program does. A first copy gets its claim
// with the channel open; a second copy gets nothing, after forwarding its launch (or printing
// why that failed), and should end with status 0. When the lock itself cannot be used the
// program runs on as a first copy without it (an unguarded claim), after one line on stderr.
[[nodiscard]] std::optional<InstanceClaim> check_single_instance(std::string_view identifier);

}  // namespace zentik::desktop
