/*
 * Turns RGBA pixels into an HICON in one pass: the loop swaps red and blue into a 32-bit bitmap
 * and, for each pixel with alpha 0, sets a bit in a one-bit mask. CreateIconIndirect then joins
 * the two bitmaps. A failed step returns an error, and the handles made so far free themselves on
 * the way out.
 */
#include "shell/win32/icon_image.hpp"

#include <cstring>
#include <vector>

namespace zentik::shell::win32 {

namespace {

struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { ::DeleteObject(bitmap); }
};
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

}  // namespace

Result<IconHandle> make_icon(const Image& image) {
  const auto width = static_cast<LONG>(image.width);
  const auto height = static_cast<LONG>(image.height);

  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;  // top row first, as the picture is
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  // `bits` points into memory that the bitmap owns, so it is valid only while `colour` lives and
  // is not freed on its own.
  BitmapHandle colour(::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                         DIB_RGB_COLORS, &bits, nullptr, 0));
  ::ReleaseDC(nullptr, screen);
  if (!colour || bits == nullptr) return fail("cannot make the icon's colour image");

  // Mask rows are padded to whole 16-bit words; a set bit is a pixel the icon does not cover.
  const std::size_t mask_stride = ((image.width + 15) / 16) * 2;
  // A width of 17 gives (17 + 15) / 16 * 2 = 4 bytes a row. The bits start at 0, so only pixels
  // with alpha 0 need a write.
  std::vector<std::uint8_t> mask(mask_stride * image.height, 0);
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // Rows of 32-bit pixels need no padding, so one offset serves both the picture and the
      // bitmap.
      const std::size_t at = (std::size_t{y} * image.width + x) * 4;
      const std::uint8_t alpha = image.rgba[at + 3];
      out[at + 0] = image.rgba[at + 2];
      out[at + 1] = image.rgba[at + 1];
      out[at + 2] = image.rgba[at + 0];
      out[at + 3] = alpha;
      // The leftmost pixel is the highest bit: x = 10 lands in byte 1 as 0x80 >> 2 = 0x20.
      if (alpha == 0) mask[y * mask_stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  BitmapHandle monochrome(::CreateBitmap(width, height, 1, 1, mask.data()));
  if (!monochrome) return fail("cannot make the icon's mask");

  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour.get();
  info.hbmMask = monochrome.get();
  // The icon takes copies of both bitmaps; ours go when this returns.
  IconHandle icon(::CreateIconIndirect(&info));
  if (!icon) return fail("cannot make the icon");
  return icon;
}

}  // namespace zentik::shell::win32
