// Word from Windows that the machine's network changed: an interface came up or went down, or its
// settings changed (NotifyIpInterfaceChange). Windows calls on a thread of its own; the watcher's
// owner posts from there to its window's thread.
#pragma once

#include <functional>
#include <memory>

#include "base/error.hpp"

namespace zentik::shell::win32 {

// Ends the notifications when it goes, once no call of them is running.
class NetworkWatch {
 public:
  virtual ~NetworkWatch() = default;
};

// `changed` runs on a thread of the system's, once for each change.
using NetworkWatcher =
    std::function<Result<std::unique_ptr<NetworkWatch>>(std::function<void()> changed)>;

[[nodiscard]] Result<std::unique_ptr<NetworkWatch>> watch_ip_interfaces(
    std::function<void()> changed);

}  // namespace zentik::shell::win32
