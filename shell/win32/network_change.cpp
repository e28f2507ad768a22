#include "shell/win32/network_change.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <utility>

#include "base/windows_error_win32.hpp"

namespace zentik::shell::win32 {

namespace {

class IpInterfaceWatch final : public NetworkWatch {
 public:
  explicit IpInterfaceWatch(std::function<void()> changed) : changed_(std::move(changed)) {}
  ~IpInterfaceWatch() override {
    // Returns once a call in progress has returned, so `changed_` outlives every call.
    if (handle_ != nullptr) ::CancelMibChangeNotify2(handle_);
  }
  IpInterfaceWatch(const IpInterfaceWatch&) = delete;
  IpInterfaceWatch& operator=(const IpInterfaceWatch&) = delete;

  Result<void> start() {
    const DWORD status =
        ::NotifyIpInterfaceChange(AF_UNSPEC, &IpInterfaceWatch::on_change, this, FALSE, &handle_);
    if (status != NO_ERROR) {
      handle_ = nullptr;
      return std::unexpected(windows_error(status, "cannot watch the network's interfaces"));
    }
    return {};
  }

 private:
  static VOID NETIOAPI_API_ on_change(PVOID context, PMIB_IPINTERFACE_ROW,
                                      MIB_NOTIFICATION_TYPE type) {
    // The first call, which NotifyIpInterfaceChange may make for the state as it is, is no change.
    if (type == MibInitialNotification) return;
    static_cast<IpInterfaceWatch*>(context)->changed_();
  }

  std::function<void()> changed_;
  HANDLE handle_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<NetworkWatch>> watch_ip_interfaces(std::function<void()> changed) {
  auto watch = std::make_unique<IpInterfaceWatch>(std::move(changed));
  if (auto started = watch->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<NetworkWatch>(std::move(watch));
}

}  // namespace zentik::shell::win32
