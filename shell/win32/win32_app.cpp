/*
 * Sets up the per-user profile folder and a message-only window, and ties both to the application
 * object. Posted work and the loop's first callback both reach the application as messages to that
 * window, whose procedure finds the object through the window's user data. Code that may outlive
 * the application posts through a shared, locked target, which the destructor empties before
 * anything else is taken apart.
 */
#include "shell/win32/win32_app.hpp"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "base/utf16_win32.hpp"
#include "shell/win32/win32_window.hpp"

namespace zentik::shell {

Result<std::unique_ptr<App>> detail::make_platform_app(AppParts parts) {
  return win32::Win32App::create(std::move(parts));
}

}  // namespace zentik::shell

namespace zentik::shell::win32 {

namespace {

constexpr wchar_t kMessageClass[] = L"ZentikAppMessages";
// The WM_APP range belongs to applications, so neither number can collide with a system message
// sent to the same window.
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT kReadyMessage = WM_APP + 2;

// Looks the class up first because registering a name twice in one module fails; a second
// application object in the process reuses the first one's class.
Result<void> register_message_class() {
  WNDCLASSEXW found{};
  found.cbSize = sizeof found;
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  if (::GetClassInfoExW(instance, kMessageClass, &found)) return {};
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = ::DefWindowProcW;  // replaced per window once it is ours
  window_class.hInstance = instance;
  window_class.lpszClassName = kMessageClass;
  if (::RegisterClassExW(&window_class) == 0) {
    return fail("cannot register the application's window class: " +
                std::system_category().message(static_cast<int>(::GetLastError())));
  }
  return {};
}

}  // namespace

// Creates at most the system's own folder; the joined path is made by create.
Result<std::filesystem::path> local_data_dir(const std::string& identifier) {
  PWSTR folder = nullptr;
  const HRESULT found =
      ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder);
  // The buffer has to be released on failure too, and CoTaskMemFree accepts null.
  if (FAILED(found)) {
    ::CoTaskMemFree(folder);
    return fail("cannot find the local application-data folder: " +
                std::system_category().message(found));
  }
  std::filesystem::path path(folder);
  ::CoTaskMemFree(folder);
  return path / utf16::from_utf8(identifier);
}

// Shared by the application and its posters, so the mutex and the pointer remain valid after the
// application is gone.
struct Win32App::PostTarget {
  std::mutex mutex;
  Win32App* app = nullptr;
};

Win32App::Win32App(detail::AppParts parts, std::filesystem::path profile_dir, HWND messages)
    : App(std::move(parts)),
      profile_dir_(std::move(profile_dir)),
      messages_(messages),
      web_view_factory_(default_web_view_factory()),
      post_target_(std::make_shared<PostTarget>()) {
  post_target_->app = this;
  ::SetWindowLongPtrW(messages_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(messages_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&message_proc));
}

// The window comes last, so an earlier failure leaves no handle to destroy. The identifier is read
// before parts is moved away.
Result<std::unique_ptr<App>> Win32App::create(detail::AppParts parts) {
  auto profile_dir = local_data_dir(parts.config.identifier);
  if (!profile_dir) return std::unexpected(profile_dir.error());
  std::error_code error;
  std::filesystem::create_directories(*profile_dir, error);
  // An existing folder makes create_directories return false without an error, so only the error
  // code tells failure.
  if (error) {
    return fail("cannot create the profile folder " + utf16::to_utf8(profile_dir->wstring()) +
                ": " + error.message());
  }
  if (auto registered = register_message_class(); !registered) {
    return std::unexpected(registered.error());
  }
  HWND messages = ::CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
  if (messages == nullptr) {
    return fail("cannot create the application's message window: " +
                std::system_category().message(static_cast<int>(::GetLastError())));
  }
  return std::unique_ptr<App>(new Win32App(std::move(parts), std::move(*profile_dir), messages));
}

Win32App::~Win32App() {
  {
    // Taking the lock waits for a post already under way; later ones find null. The message window
    // outlives shut_down, so wake-ups sent meanwhile still have a valid handle.
    std::lock_guard lock(post_target_->mutex);
    post_target_->app = nullptr;
  }
  shut_down();
  // Wake-ups still queued die with the window; none can reach a destroyed application.
  ::SetWindowLongPtrW(messages_, GWLP_USERDATA, 0);
  ::DestroyWindow(messages_);
}

std::function<void(std::move_only_function<void()>)> Win32App::poster() const {
  // Captures the shared target instead of this, and holds the lock through post so that the
  // application cannot be destroyed halfway.
  return [target = post_target_](std::move_only_function<void()> task) {
    std::lock_guard lock(target->mutex);
    if (target->app != nullptr) target->app->post(std::move(task));
  };
}

LRESULT CALLBACK Win32App::message_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* app = reinterpret_cast<Win32App*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (app == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case kWakeMessage:
      app->drain_posted();
      return 0;
    case kReadyMessage:
      // Emptied before the call, so the callback runs once even if it pumps messages itself.
      if (auto ready = std::exchange(app->ready_, nullptr)) ready();
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

void Win32App::run_loop_impl(std::move_only_function<void()> ready) {
  // Posted instead of called, so ready runs inside the loop with running_ already true, and a quit
  // from within it takes effect.
  ready_ = std::move(ready);
  running_ = true;
  ::PostMessageW(messages_, kReadyMessage, 0, 0);
  MSG message{};
  // 0 is WM_QUIT, -1 a broken queue; either ends the loop.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  running_ = false;
  // Drops a callback that the loop ended too early to deliver.
  ready_ = nullptr;
}

void Win32App::quit_loop_impl() {
  // A quit message left behind would end the next loop of this thread at once.
  if (running_) ::PostQuitMessage(0);
}

void Win32App::wake_impl() {
  ::PostMessageW(messages_, kWakeMessage, 0, 0);
}

Result<std::shared_ptr<Window>> Win32App::create_window_impl(const WindowOptions& options,
                                                             std::vector<std::string> scripts) {
  auto window = Win32Window::create(*this, options, std::move(scripts), web_view_factory_);
  if (!window) return std::unexpected(window.error());
  return std::shared_ptr<Window>(std::move(*window));
}

}  // namespace zentik::shell::win32
