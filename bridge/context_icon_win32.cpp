// The default window icon on Windows: icon group 32512 of the program's own resources
// (resources/windows/zentik.rc) at the system's icon size, read back as RGBA rows.
#include <windows.h>

#include <memory>
#include <type_traits>
#include <utility>

#include "bridge/context.hpp"

namespace zentik::bridge {

namespace {

constexpr int kIconGroup = 32512;

struct IconDeleter {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { ::DeleteObject(bitmap); }
};
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

struct ScreenDc {
  ScreenDc() : dc(::GetDC(nullptr)) {}
  ~ScreenDc() {
    if (dc != nullptr) ::ReleaseDC(nullptr, dc);
  }
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  HDC dc;
};

}  // namespace

Result<Icon> load_default_window_icon() {
  const int size = detail::usable_icon_size(::GetSystemMetrics(SM_CXICON));
  // LoadImage picks the group's image of that size, or scales the nearest one to it.
  IconHandle icon(
      static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconGroup),
                                      IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
  if (!icon) return fail("the program has no icon resource 32512");
  ICONINFO info{};
  if (!::GetIconInfo(icon.get(), &info)) return fail("could not read the icon");
  const BitmapHandle colour(info.hbmColor);
  const BitmapHandle mask(info.hbmMask);
  if (!colour) return fail("the icon has no colour image");

  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = size;
  format.bmiHeader.biHeight = -size;  // rows from the top, like the other platforms
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;

  Icon result;
  result.width = static_cast<std::uint32_t>(size);
  result.height = static_cast<std::uint32_t>(size);
  result.rgba.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  const ScreenDc screen;
  if (screen.dc == nullptr || ::GetDIBits(screen.dc, colour.get(), 0, static_cast<UINT>(size),
                                          result.rgba.data(), &format, DIB_RGB_COLORS) != size) {
    return fail("could not read the icon's pixels");
  }
  // The rows come as BGRA.
  for (std::size_t i = 0; i < result.rgba.size(); i += 4) {
    std::swap(result.rgba[i], result.rgba[i + 2]);
  }
  return result;
}

}  // namespace zentik::bridge
