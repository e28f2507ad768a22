#include "desktop/single_instance_extension.hpp"

#include <utility>

#include "shell/app.hpp"

namespace zentik::desktop {

SingleInstance::SingleInstance(ForwardedArgumentsHandler take_link,
                               SecondLaunchHandler on_second_launch,
                               std::optional<InstanceClaim> claim)
    : take_link_(std::move(take_link)), on_second_launch_(std::move(on_second_launch)) {
  if (claim) claim_ = std::make_shared<InstanceClaim>(std::move(*claim));
}

Result<void> SingleInstance::init(shell::App& app) {
  if (!claim_) {
    auto checked = check_single_instance(app.config().identifier);
    if (!checked) {
      app.exit(0);
      return {};
    }
    claim_ = std::make_shared<InstanceClaim>(std::move(*checked));
  }
  // On the runtime, whose tasks are stopped and joined before the application they call into
  // goes away. Each launch waits for the main thread, as a sent window message would.
  app.runtime().spawn([claim = claim_, &app, take_link = take_link_,
                       on_second_launch = on_second_launch_](std::stop_token stop) {
    claim->serve(
        [&](ForwardedLaunch launch) {
          (void)app.run_on_main_thread([&] {
            if (!launch.activation_token.empty()) {
              app.set_activation_token(std::move(launch.activation_token));
            }
            if (take_link) take_link(app, launch.arguments);
            if (on_second_launch) {
              on_second_launch(app, std::move(launch.arguments),
                               std::move(launch.working_directory));
            }
          });
        },
        stop);
  });
  return {};
}

}  // namespace zentik::desktop
