// The engine's own window in the host: the real runtime lays a child window of another process
// over the bounds it is given, so the pointer and the keyboard that fall there never reach the
// host's window procedure (its WM_NCHITTEST included; HTTRANSPARENT does not cross threads).
// This one belongs to a thread of its own with its own message loop, which routes hit-testing
// and input the same way, and keeps what reached it so that a test can tell the page got a key
// or a click.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

namespace zentik::webview2_stand_in {

class EngineWindow {
 public:
  // A message the window got, as it got it.
  struct Received {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
  };

  // Starts the engine's thread and its window, a visible child of `host` with empty bounds;
  // returns once the window exists (or the thread could not make it: `hwnd()` is then null).
  explicit EngineWindow(HWND host);
  // Destroys the window on its own thread and ends that thread.
  ~EngineWindow();
  EngineWindow(const EngineWindow&) = delete;
  EngineWindow& operator=(const EngineWindow&) = delete;

  HWND hwnd() const { return window_; }
  DWORD thread_id() const { return thread_id_; }

  void place(const RECT& bounds);
  void show(bool visible);
  // The keyboard goes into the engine's window, set by the engine's own thread.
  void focus();
  void close();

  // Pointer presses, keys and focus changes received so far.
  std::vector<Received> received() const;
  std::size_t count(UINT message) const;

 private:
  static DWORD WINAPI run(void* self);
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void record(UINT message, WPARAM wparam, LPARAM lparam);

  struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
  };
  using Handle = std::unique_ptr<void, HandleCloser>;

  HWND host_;
  HWND window_ = nullptr;
  DWORD thread_id_ = 0;
  Handle ready_;
  Handle thread_;
  mutable std::mutex lock_;
  std::vector<Received> received_;
};

}  // namespace zentik::webview2_stand_in
