// The edges of a window without a frame. Its client area is covered by the engine's window, a
// child of another process, which gets every pointer event that falls on it: the host's
// WM_NCHITTEST never sees the edge pixels, and HTTRANSPARENT does not reach across threads.
// So thin child windows of the host's own thread lie along the edges, above the engine's, and a
// press on one starts the system's size loop on the host, as a press on a native border does.
#pragma once

#include <windows.h>

#include <array>

#include "base/error.hpp"

namespace zentik::shell::win32 {

// Logical pixels, scaled by the window's DPI: each side's band and each corner's square, the
// same as the Linux edition's.
inline constexpr int kResizeBorder = 5;
inline constexpr int kResizeCorner = 12;

// The hit-test code (HTLEFT ... HTBOTTOMRIGHT) of a point of a client area of `size`, or
// HTCLIENT inside the edges.
[[nodiscard]] LRESULT resize_edge_at(POINT client_point, SIZE size, UINT dpi);

class ResizeGrips {
 public:
  // The grips of `host`, made hidden.
  [[nodiscard]] static Result<ResizeGrips> create(HWND host);
  ResizeGrips(ResizeGrips&& other) noexcept;
  ResizeGrips& operator=(ResizeGrips&& other) noexcept;
  ResizeGrips(const ResizeGrips&) = delete;
  ResizeGrips& operator=(const ResizeGrips&) = delete;
  ~ResizeGrips();

  // Lays the grips along the client area's edges above every other child when `wanted`, or
  // hides them.
  void update(bool wanted) const;
  // Whether `window` is one of them.
  bool owns(HWND window) const;

 private:
  explicit ResizeGrips(HWND host) : host_(host) {}
  void destroy();

  HWND host_ = nullptr;
  std::array<HWND, 8> grips_{};
};

}  // namespace zentik::shell::win32
