/*
 * Runs a child window of the host on a thread of its own and logs the input messages that reach
 * it. The constructor starts the thread and waits until the window has been made or has failed;
 * after that the caller places, shows, focuses and closes it, the last two through messages that
 * the window's thread carries out. The window procedure finds its object through the window's user
 * data and logs under a lock, since the log is read from other threads.
 */
#include "engine_window.hpp"

#include <algorithm>

namespace zentik::webview2_stand_in {

namespace {

constexpr wchar_t kClass[] = L"ZentikStandInEngine";
constexpr UINT kTakeFocus = WM_APP + 10;
// DestroyWindow refuses a window made by another thread, so closing has to go through a message.
constexpr UINT kClose = WM_APP + 11;

// Waits for `handle` while answering what other threads send this one: the engine's thread
// sends the host's (WM_PARENTNOTIFY, focus changes) while it makes or destroys its window.
void wait_answering(HANDLE handle) {
  while (::MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_SENDMESSAGE) !=
         WAIT_OBJECT_0) {
    // The peek is made for its side effect: it delivers pending sent messages and leaves posted
    // ones queued for the caller's own loop.
    MSG message{};
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

bool recorded(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      return true;
    default:
      return false;
  }
}

}  // namespace

EngineWindow::EngineWindow(HWND host)
    : host_(host), ready_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  // Started in the body, when all members are constructed, because run() uses them at once.
  thread_.reset(::CreateThread(nullptr, 0, &EngineWindow::run, this, 0, &thread_id_));
  if (!thread_) return;
  // With two handles, WAIT_OBJECT_0 + 2 means that a sent message is waiting; either handle ends
  // the loop.
  HANDLE both[] = {ready_.get(), thread_.get()};
  while (::MsgWaitForMultipleObjects(2, both, FALSE, INFINITE, QS_SENDMESSAGE) ==
         WAIT_OBJECT_0 + 2) {
    MSG message{};
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

EngineWindow::~EngineWindow() {
  close();
  if (thread_) {
    ::PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    // The members must outlive the thread, whose window procedure uses the lock and the log.
    wait_answering(thread_.get());
  }
}

DWORD WINAPI EngineWindow::run(void* raw) {
  auto* self = static_cast<EngineWindow*>(raw);
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW found{};
  found.cbSize = sizeof found;
  // The class belongs to the module, so a second engine window finds it registered.
  if (!::GetClassInfoExW(instance, kClass, &found)) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &EngineWindow::proc;
    window_class.hInstance = instance;
    window_class.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    window_class.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    window_class.lpszClassName = kClass;
    ::RegisterClassExW(&window_class);
  }
  // A new child goes on top of its siblings, as the engine's does when its controller is made.
  self->window_ = ::CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                    0, 0, self->host_, nullptr, instance, self);
  ::SetEvent(self->ready_.get());
  // The event is set before this check, so a failed creation wakes the constructor too.
  if (self->window_ == nullptr) return 1;
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}

LRESULT CALLBACK EngineWindow::proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    ::SetWindowLongPtrW(
        window, GWLP_USERDATA,
        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
  }
  auto* self = reinterpret_cast<EngineWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages before WM_NCCREATE or after WM_DESTROY find no object and get the default handling.
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  if (recorded(message)) self->record(message, wparam, lparam);
  switch (message) {
    case kTakeFocus:
      ::SetFocus(window);
      return 0;
    case kClose:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

void EngineWindow::record(UINT message, WPARAM wparam, LPARAM lparam) {
  std::lock_guard guard(lock_);
  received_.push_back(Received{message, wparam, lparam});
}

void EngineWindow::place(const RECT& bounds) {
  if (window_ == nullptr) return;
  ::SetWindowPos(window_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
                 bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void EngineWindow::show(bool visible) {
  if (window_ == nullptr) return;
  ::ShowWindow(window_, visible ? SW_SHOWNA : SW_HIDE);
}

void EngineWindow::focus() {
  if (window_ != nullptr) ::SendMessageW(window_, kTakeFocus, 0, 0);
}

void EngineWindow::close() {
  if (window_ == nullptr) return;
  ::SendMessageW(window_, kClose, 0, 0);
  // Makes a second close(), such as the destructor's, do nothing, and likewise a later place(),
  // show() or focus().
  window_ = nullptr;
}

std::vector<EngineWindow::Received> EngineWindow::received() const {
  std::lock_guard guard(lock_);
  return received_;
}

std::size_t EngineWindow::count(UINT message) const {
  std::lock_guard guard(lock_);
  return static_cast<std::size_t>(
      std::count_if(received_.begin(), received_.end(),
                    [message](const Received& each) { return each.message == message; }));
}

}  // namespace zentik::webview2_stand_in
