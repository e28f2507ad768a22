// The single-instance extension, registered first so that its check comes before any other
// extension is initialised. In the first copy it serves later copies: each forwarded command
// line goes, on the main thread, first to the link handling and then to the application's
// `SecondLaunchHandler`. A second copy forwards its launch and ends the application with status
// 0 before the event loop starts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "desktop/single_instance.hpp"
#include "shell/extension.hpp"

namespace zentik::shell {
class App;
}  // namespace zentik::shell

namespace zentik::desktop {

// What the first copy does for a later launch: called with the launch's command-line elements
// (element 0 first) and its working directory.
using SecondLaunchHandler = std::function<void(shell::App& app, std::vector<std::string> arguments,
                                               std::string working_directory)>;
// Offered every forwarded command line before the handler (the link scheme's
// `take_link_from_arguments`).
using ForwardedArgumentsHandler =
    std::function<void(shell::App& app, std::span<const std::string> arguments)>;

class SingleInstance final : public shell::Extension {
 public:
  // `claim`: the outcome of `check_single_instance` when the program made the check itself,
  // before building the shell (the cheap way for a second copy); without it `init` checks.
  SingleInstance(ForwardedArgumentsHandler take_link, SecondLaunchHandler on_second_launch,
                 std::optional<InstanceClaim> claim = std::nullopt);

  std::string_view name() const override { return "single-instance"; }
  [[nodiscard]] Result<void> init(shell::App& app) override;
  // For the installer hand-off's clean-up before exit (see `InstanceClaim::release_lock`).
  void release_lock() {
    if (claim_) claim_->release_lock();
  }
  // When the hand-off failed and the program carries on (see `InstanceClaim::take_lock_back`).
  [[nodiscard]] Result<void> take_lock_back() {
    if (!claim_) return {};
    return claim_->take_lock_back();
  }

 private:
  ForwardedArgumentsHandler take_link_;
  SecondLaunchHandler on_second_launch_;
  // Shared with the task that serves it; given up when the application is destroyed.
  std::shared_ptr<InstanceClaim> claim_;
};

}  // namespace zentik::desktop
