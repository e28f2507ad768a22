// The installer is started through the shell rather than CreateProcessW, so that a setup program
// that asks for elevation in its manifest gets the consent prompt instead of failing.
#include <windows.h>
// after windows.h
#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <string>

#include "base/utf16_win32.hpp"
#include "base/windows_error_win32.hpp"
#include "src/updater/handoff.hpp"
#include "src/updater/starter.hpp"

namespace zentik::updater {
namespace {

std::wstring wide(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return utf16::from_utf8(std::string(text.begin(), text.end()));
}

class ShellStarter final : public Starter {
 public:
  Result<void> start(const Launch& launch) override {
    const std::wstring file = wide(launch.file);
    const std::wstring parameters = utf16::from_utf8(launch.parameters);
    // The result is an HINSTANCE only for compatibility; its value is a number, above 32 on
    // success.
    // The shell may hand the start to extensions that live in COM; a thread that has COM
    // already keeps its own apartment (the call then fails harmlessly and is not undone).
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto result = reinterpret_cast<std::intptr_t>(
        ::ShellExecuteW(nullptr, L"open", file.c_str(),
                        parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOW));
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (result > 32) return {};
    return fail(detail::start_failure_message(
        result, [](int code) { return windows_error_text(static_cast<std::uint32_t>(code)); }));
  }
};

}  // namespace

std::unique_ptr<Starter> system_starter() {
  return std::make_unique<ShellStarter>();
}

}  // namespace zentik::updater
