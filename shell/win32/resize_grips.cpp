/*
 * Eight child windows stand in for the borders the host does not draw. `create` registers their
 * class when needed, makes one grip per entry of `kEdges` and keeps the hit-test code in the
 * grip's user data. `update` places them from the host's client size and DPI, so it has to run
 * again when either changes. A press reaches `grip_proc`, which reads the code back and posts it
 * to the host. `resize_edge_at` finds the edge of a point by arithmetic alone, without the grips.
 */
#include "shell/win32/resize_grips.hpp"

#include <system_error>
#include <utility>

namespace zentik::shell::win32 {

namespace {

constexpr wchar_t kGripClass[] = L"ZentikResizeGrip";
// Nearly transparent where the system blends child windows (Windows 8 and later, declared in
// the manifest): the page's pixels show through while the grip still takes the pointer, which a
// fully transparent one would not.
constexpr BYTE kGripAlpha = 1;

// An entry's index is also its grip's index in `grips_`: `create` and `update` pair the two arrays
// by position.
constexpr std::array<LRESULT, 8> kEdges = {HTTOP,     HTBOTTOM,   HTLEFT,       HTRIGHT,
                                           HTTOPLEFT, HTTOPRIGHT, HTBOTTOMLEFT, HTBOTTOMRIGHT};

LPCWSTR cursor_of(LRESULT edge) {
  switch (edge) {
    case HTLEFT:
    case HTRIGHT:
      return IDC_SIZEWE;
    case HTTOP:
    case HTBOTTOM:
      return IDC_SIZENS;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
      return IDC_SIZENWSE;
    default:
      return IDC_SIZENESW;
  }
}

LRESULT CALLBACK grip_proc(HWND grip, UINT message, WPARAM wparam, LPARAM lparam) {
  // Still zero during the creation messages, because `make_grip` stores the code after the window
  // exists.
  const auto edge = static_cast<LRESULT>(::GetWindowLongPtrW(grip, GWLP_USERDATA));
  switch (message) {
    case WM_SETCURSOR:
      ::SetCursor(::LoadCursorW(nullptr, cursor_of(edge)));
      // TRUE ends the handling here, so the default procedure does not replace the cursor.
      return TRUE;
    // The coordinates are signed 16-bit halves relative to the grip, while WM_NCLBUTTONDOWN
    // carries screen coordinates, which are negative on a monitor left of the primary one.
    case WM_LBUTTONDOWN: {
      // The press on the border the window does not draw: the system's size loop takes the
      // pointer from here until the button is let go.
      POINT screen{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      ::ClientToScreen(grip, &screen);
      ::ReleaseCapture();
      ::PostMessageW(::GetParent(grip), WM_NCLBUTTONDOWN, static_cast<WPARAM>(edge),
                     MAKELPARAM(screen.x, screen.y));
      return 0;
    }
    default:
      return ::DefWindowProcW(grip, message, wparam, lparam);
  }
}

// MulDiv rounds to the nearest pixel: at 144 DPI a border of 5 becomes 8 (from 7.5) and a corner
// of 12 becomes 18.
int scaled(int logical, UINT dpi) {
  return ::MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// Bands run between the corner squares, so they do not compete for the same pixels. For 800 by 600
// at 96 DPI the top band is (12, 0, 788, 5) and the top right corner (788, 0, 800, 12).
RECT place_of(LRESULT edge, SIZE size, UINT dpi) {
  const LONG border = scaled(kResizeBorder, dpi);
  const LONG corner = scaled(kResizeCorner, dpi);
  const LONG w = size.cx;
  const LONG h = size.cy;
  switch (edge) {
    case HTTOP:
      return RECT{corner, 0, w - corner, border};
    case HTBOTTOM:
      return RECT{corner, h - border, w - corner, h};
    case HTLEFT:
      return RECT{0, corner, border, h - corner};
    case HTRIGHT:
      return RECT{w - border, corner, w, h - corner};
    case HTTOPLEFT:
      return RECT{0, 0, corner, corner};
    case HTTOPRIGHT:
      return RECT{w - corner, 0, w, corner};
    case HTBOTTOMLEFT:
      return RECT{0, h - corner, corner, h};
    default:
      return RECT{w - corner, h - corner, w, h};
  }
}

HWND make_grip(HWND host, LRESULT edge) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  // Without WS_VISIBLE and with no size, a grip stays unseen until `update` places and shows it.
  constexpr DWORD kStyle = WS_CHILD | WS_CLIPSIBLINGS;
  // Our own grips need no notice of their making.
  HWND grip = ::CreateWindowExW(WS_EX_NOPARENTNOTIFY | WS_EX_LAYERED, kGripClass, L"", kStyle, 0, 0,
                                0, 0, host, nullptr, instance, nullptr);
  // A layered window is not drawn until its attributes are set, so a failure here is treated like
  // a failed creation and leads to the fallback below.
  if (grip != nullptr && !::SetLayeredWindowAttributes(grip, 0, kGripAlpha, LWA_ALPHA)) {
    ::DestroyWindow(grip);
    grip = nullptr;
  }
  if (grip == nullptr) {
    // A system that blends no child windows: an opaque band of the window's colour.
    grip = ::CreateWindowExW(WS_EX_NOPARENTNOTIFY, kGripClass, L"", kStyle, 0, 0, 0, 0, host,
                             nullptr, instance, nullptr);
  }
  if (grip != nullptr) ::SetWindowLongPtrW(grip, GWLP_USERDATA, static_cast<LONG_PTR>(edge));
  return grip;
}

}  // namespace

LRESULT resize_edge_at(POINT at, SIZE size, UINT dpi) {
  const LONG border = scaled(kResizeBorder, dpi);
  const LONG corner = scaled(kResizeCorner, dpi);
  const bool near_left = at.x < corner;
  const bool near_right = at.x >= size.cx - corner;
  const bool near_top = at.y < corner;
  const bool near_bottom = at.y >= size.cy - corner;
  // Corners go first because they overlap the side bands. At 96 DPI in 800 by 600, (3, 8) is
  // HTTOPLEFT although it also lies within the left border, (3, 300) is HTLEFT and (8, 300) is
  // HTCLIENT.
  if (near_top && near_left) return HTTOPLEFT;
  if (near_top && near_right) return HTTOPRIGHT;
  if (near_bottom && near_left) return HTBOTTOMLEFT;
  if (near_bottom && near_right) return HTBOTTOMRIGHT;
  if (at.x < border) return HTLEFT;
  if (at.x >= size.cx - border) return HTRIGHT;
  if (at.y < border) return HTTOP;
  if (at.y >= size.cy - border) return HTBOTTOM;
  return HTCLIENT;
}

Result<ResizeGrips> ResizeGrips::create(HWND host) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW found{};
  found.cbSize = sizeof found;
  // The class belongs to the whole process, so a second host finds it registered already.
  if (!::GetClassInfoExW(instance, kGripClass, &found)) {
    WNDCLASSEXW grip_class{};
    grip_class.cbSize = sizeof grip_class;
    grip_class.lpfnWndProc = &grip_proc;
    grip_class.hInstance = instance;
    grip_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    grip_class.lpszClassName = kGripClass;
    if (::RegisterClassExW(&grip_class) == 0) {
      return fail("cannot register the resize grips' class: " +
                  std::system_category().message(static_cast<int>(::GetLastError())));
    }
  }
  // From here the local object owns the grips, so a failure partway through the loop destroys
  // those already made.
  ResizeGrips grips(host);
  for (std::size_t at = 0; at < kEdges.size(); ++at) {
    grips.grips_[at] = make_grip(host, kEdges[at]);
    if (grips.grips_[at] == nullptr) {
      return fail("cannot make the window's resize edges: " +
                  std::system_category().message(static_cast<int>(::GetLastError())));
    }
  }
  return grips;
}

// The source is left with a null host and empty slots, which makes its `update` and `destroy` do
// nothing.
ResizeGrips::ResizeGrips(ResizeGrips&& other) noexcept
    : host_(std::exchange(other.host_, nullptr)), grips_(std::exchange(other.grips_, {})) {}

ResizeGrips& ResizeGrips::operator=(ResizeGrips&& other) noexcept {
  if (this != &other) {
    destroy();
    host_ = std::exchange(other.host_, nullptr);
    grips_ = std::exchange(other.grips_, {});
  }
  return *this;
}

ResizeGrips::~ResizeGrips() {
  destroy();
}

void ResizeGrips::destroy() {
  for (HWND& grip : grips_) {
    // Windows destroys children along with their parent, so the handles may be gone already if the
    // host went first.
    if (grip != nullptr && ::IsWindow(grip)) ::DestroyWindow(grip);
    grip = nullptr;
  }
}

void ResizeGrips::update(bool wanted) const {
  if (host_ == nullptr) return;
  if (!wanted) {
    for (HWND grip : grips_) ::ShowWindow(grip, SW_HIDE);
    return;
  }
  RECT client{};
  ::GetClientRect(host_, &client);
  const SIZE size{client.right, client.bottom};
  UINT dpi = ::GetDpiForWindow(host_);
  if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  for (std::size_t at = 0; at < grips_.size(); ++at) {
    const RECT place = place_of(kEdges[at], size, dpi);
    // Above the engine's window, which went on top of the children when it was made.
    ::SetWindowPos(grips_[at], HWND_TOP, place.left, place.top, place.right - place.left,
                   place.bottom - place.top, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }
}

bool ResizeGrips::owns(HWND window) const {
  for (HWND grip : grips_) {
    if (grip == window) return true;
  }
  return false;
}

}  // namespace zentik::shell::win32
