// The Windows transport: a named mutex is the instance lock, and a hidden top-level window of the
// first copy, found by class and title, takes each later launch as a WM_COPYDATA message.
//
// What the system guarantees about a sender: FindWindowW sees only the windows of the caller's
// own desktop, and a process of lower integrity than the first copy cannot send it WM_COPYDATA
// (User Interface Privilege Isolation). Nothing names the sending process to the receiver.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "base/utf16_win32.hpp"
#include "base/windows_error_win32.hpp"
#include "desktop/single_instance.hpp"

namespace zentik::desktop {

namespace {

using std::chrono::milliseconds;

constexpr int kFindAttempts = 40;
constexpr milliseconds kFindGap{25};
constexpr UINT kSendLimitMs = 10000;
// Posted to the message window to wake its loop when the serving thread is asked to stop.
constexpr UINT kWakeMessage = WM_APP;

// Identifier + "-siw" beside the class's identifier + "-sic".
std::wstring window_title(const std::wstring& window_class) {
  constexpr std::wstring_view kClassSuffix = L"-sic";
  std::wstring title = window_class;
  if (title.ends_with(kClassSuffix)) title.resize(title.size() - kClassSuffix.size());
  return title + L"-siw";
}

// What the message window is made with and keeps in its user data while it lives.
struct WindowRecord {
  const LaunchReceiver* receive = nullptr;
};

LRESULT handle_copy_data(const WindowRecord& record, const COPYDATASTRUCT& data) {
  // dwData is pointer-sized; only the low 32 bits are a tag when the high ones are clear.
  if (data.dwData > std::numeric_limits<std::uint32_t>::max()) return 1;
  std::string_view payload;
  if (data.lpData != nullptr) payload = {static_cast<const char*>(data.lpData), data.cbData};
  auto launch = decode_launch_payload(static_cast<std::uint32_t>(data.dwData), payload);
  if (!launch || record.receive == nullptr || !*record.receive) return 1;
  // An exception must not unwind through the system's frames of the message dispatch.
  try {
    (*record.receive)(std::move(*launch));
  } catch (...) {
  }
  return 1;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_DESTROY:
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return 0;
    case WM_COPYDATA: {
      const auto* record =
          reinterpret_cast<const WindowRecord*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (record == nullptr || data == nullptr) return 1;
      return handle_copy_data(*record, *data);
    }
    case kWakeMessage:
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

struct InstanceClaim::Native {
  HANDLE mutex = nullptr;
  std::wstring mutex_name;
  std::wstring window_class;
  bool listening = false;

  Native() = default;
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  // The window is already gone: `serve` destroys it before it returns, and the runtime that runs
  // `serve` is stopped before the claim is destroyed.
  ~Native() { release(); }

  void release() {
    if (mutex == nullptr) return;
    // Fails harmlessly on any thread but the one that made it; closing the last handle is what
    // lets the next copy make the mutex anew.
    (void)::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
    mutex = nullptr;
  }
};

InstanceClaim::InstanceClaim(std::unique_ptr<Native> native) : native_(std::move(native)) {}
InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;
InstanceClaim& InstanceClaim::operator=(InstanceClaim&&) noexcept = default;
InstanceClaim::~InstanceClaim() = default;

InstanceClaim InstanceClaim::unguarded() {
  return InstanceClaim(std::make_unique<Native>());
}

bool InstanceClaim::holds_lock() const {
  return native_ && native_->mutex != nullptr;
}

void InstanceClaim::release_lock() {
  if (native_) native_->release();
}

Result<void> InstanceClaim::take_lock_back() {
  if (!native_ || native_->mutex_name.empty()) return fail("this copy never held the lock");
  if (native_->mutex != nullptr) return {};
  auto claim = claim_instance(InstancePaths{native_->mutex_name, native_->window_class});
  if (!claim) return std::unexpected(std::move(claim.error()));
  if (!*claim) {
    return fail("another copy took the instance mutex " + utf16::to_utf8(native_->mutex_name));
  }
  native_->mutex = std::exchange((*claim)->native_->mutex, nullptr);
  return {};
}

Result<InstancePaths> instance_paths(std::string_view identifier) {
  const std::wstring name = utf16::from_utf8(identifier);
  return InstancePaths{name + L"-sim", name + L"-sic"};
}

Result<std::optional<InstanceClaim>> claim_instance(const InstancePaths& paths) {
  ::SetLastError(ERROR_SUCCESS);
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, paths.lock.c_str());
  const DWORD error = ::GetLastError();
  if (mutex == nullptr) {
    return fail("cannot create the instance mutex " + utf16::to_utf8(paths.lock.native()) + ": " +
                windows_error_text(error));
  }
  if (error == ERROR_ALREADY_EXISTS) {
    // Held by the first copy; this handle would only keep the mutex alive after it ends.
    ::CloseHandle(mutex);
    return std::optional<InstanceClaim>();
  }
  auto native = std::make_unique<InstanceClaim::Native>();
  native->mutex = mutex;
  native->mutex_name = paths.lock.native();
  native->window_class = paths.channel.native();
  return std::optional<InstanceClaim>(InstanceClaim(std::move(native)));
}

Result<void> InstanceClaim::listen() {
  if (!holds_lock()) return fail("no instance lock is held");
  if (native_->listening) return {};
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = native_->window_class.c_str();
  // Already there when an earlier claim of this process registered it: the same procedure.
  if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("cannot register the window class " + utf16::to_utf8(native_->window_class) + ": " +
                windows_error_text(::GetLastError()));
  }
  native_->listening = true;
  return {};
}

void InstanceClaim::serve(const LaunchReceiver& receive, std::stop_token stop) {
  if (!native_ || !native_->listening) return;
  WindowRecord record{&receive};
  const std::wstring title = window_title(native_->window_class);
  // An ordinary top-level window, not a message-only one: a later copy finds it by a search of
  // the top-level windows.
  HWND window =
      ::CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                        native_->window_class.c_str(), title.c_str(), 0, 0, 0, 0, 0, nullptr,
                        nullptr, ::GetModuleHandleW(nullptr), &record);
  if (window == nullptr) {
    log::write_line("single_instance cannot serve later copies: " +
                    windows_error_text(::GetLastError()));
    return;
  }
  // Layered without layering attributes, it shows nothing.
  ::SetWindowLongPtrW(window, GWL_STYLE, WS_POPUP | WS_VISIBLE);
  {
    std::stop_callback wake(stop, [window] { ::PostMessageW(window, kWakeMessage, 0, 0); });
    MSG message;
    while (!stop.stop_requested() && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  ::DestroyWindow(window);
}

Result<void> forward_launch(const InstancePaths& paths, const ForwardedLaunch& launch) {
  const std::wstring& window_class = paths.channel.native();
  const std::wstring title = window_title(window_class);
  HWND target = nullptr;
  for (int attempt = 0; target == nullptr && attempt < kFindAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kFindGap);
    target = ::FindWindowW(window_class.c_str(), title.c_str());
  }
  if (target == nullptr) {
    return fail(
        "single_instance detected an existing instance mutex, but the target window was not "
        "found within 1000ms");
  }

  // The first copy is to bring its window forward, which the system allows only to a process it
  // was handed the foreground by.
  DWORD owner = 0;
  ::GetWindowThreadProcessId(target, &owner);
  if (owner != 0) ::AllowSetForegroundWindow(owner);

  std::string payload = encode_launch_payload(launch.working_directory, launch.arguments);
  COPYDATASTRUCT data{};
  data.dwData = kForwardTag;
  data.cbData = static_cast<DWORD>(payload.size());
  data.lpData = payload.data();
  if (::SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                            kSendLimitMs, nullptr) == 0) {
    const DWORD error = ::GetLastError();
    return fail("single_instance failed to forward arguments to the running instance within " +
                std::to_string(kSendLimitMs) + "ms (error " + std::to_string(error) + ")");
  }
  return {};
}

ForwardedLaunch current_launch() {
  ForwardedLaunch launch;
  std::wstring directory(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
    if (length == 0) {
      directory.clear();
      break;
    }
    // Too small: the length asked for counts the terminator; it fits: the length leaves it out.
    const bool fits = length < directory.size();
    directory.resize(length);
    if (fits) break;
  }
  launch.working_directory = utf16::to_utf8(directory);

  int count = 0;
  wchar_t** elements = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (elements != nullptr) {
    for (int i = 0; i < count; ++i) launch.arguments.push_back(utf16::to_utf8(elements[i]));
    ::LocalFree(elements);
  }
  return launch;
}

}  // namespace zentik::desktop
