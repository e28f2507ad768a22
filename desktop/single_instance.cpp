// The start-up check, the same on every platform; the transports are in
// single_instance_<platform>.cpp.
#include <cstdio>
#include <optional>
#include <utility>

#include "base/log.hpp"
#include "desktop/single_instance.hpp"

namespace zentik::desktop {

std::optional<InstanceClaim> check_single_instance(std::string_view identifier) {
  const auto carry_on_unguarded = [](const Error& why) {
    log::write_line("single_instance cannot guard against a second copy: " + why.message);
    return std::optional<InstanceClaim>(InstanceClaim::unguarded());
  };
  auto paths = instance_paths(identifier);
  if (!paths) return carry_on_unguarded(paths.error());
  auto claim = claim_instance(*paths);
  if (!claim) return carry_on_unguarded(claim.error());
  if (!*claim) {
    if (auto forwarded = forward_launch(*paths, current_launch()); !forwarded) {
      log::write_line(forwarded.error().message);
    }
    return std::nullopt;
  }
  // Without the channel the lock still keeps later copies from starting a second window; they
  // end after their attempts to reach this one.
  if (auto listening = (*claim)->listen(); !listening) {
    log::write_line("single_instance cannot serve later copies: " + listening.error().message);
  }
  return std::move(*claim);
}

}  // namespace zentik::desktop
