// The program's resource script, linked into this test executable: the icon group must give the
// pixels of resources/icons/ unchanged, and the version block must read back as written.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bridge/context.hpp"

namespace zentik {
namespace {

// The tests ask for the icon group by this number through MAKEINTRESOURCEW, so it must equal the
// group's id in the linked resource script; otherwise LoadImageW finds nothing and load_icon_rgba
// returns an empty vector.
constexpr int kIconGroup = 32512;

// LoadImageW is called without LR_SHARED, so the icon belongs to the caller and must be destroyed.
struct IconDeleter {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { ::DeleteObject(bitmap); }
};

// The icon of `size` pixels from this module's group, as straight RGBA rows from the top.
std::vector<std::uint8_t> load_icon_rgba(int size) {
  std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter> icon(
      static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconGroup),
                                      IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
  if (!icon) return {};
  ICONINFO info{};
  if (!::GetIconInfo(icon.get(), &info)) return {};
  // GetIconInfo makes new bitmaps that the caller must delete. The mask is not read, but it is
  // held here so that it is freed on each return path.
  std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter> colour(info.hbmColor);
  std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter> mask(info.hbmMask);

  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = size;
  format.bmiHeader.biHeight = -size;  // top-down rows
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  // Four bytes per pixel, so size 16 gives 1024 bytes. Rows of 32-bit pixels need no padding,
  // which lets the buffer be compared whole with the reference.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
  HDC screen = ::GetDC(nullptr);
  const int rows =
      ::GetDIBits(screen, colour.get(), 0, size, pixels.data(), &format, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  // GetDIBits returns the number of rows it copied; a partial copy counts as a failure.
  if (rows != size) return {};
  // Swapping the first and third bytes turns 10 20 30 FF into 30 20 10 FF; green and alpha stay in
  // place.
  for (std::size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);  // BGRA
  return pixels;
}

// A file that cannot be opened gives an empty vector, not an error, so callers see it only through
// the size or the comparison.
std::vector<std::uint8_t> reference_rgba(int size) {
  const std::string path =
      std::string(ZENTIK_BINARY_DIR) + "/tests/wine/icon-" + std::to_string(size) + ".rgba";
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(Resources, IconGroupHasEveryImagePixelForPixel) {
  for (const int size : {16, 24, 32, 48, 64, 256}) {
    const auto expected = reference_rgba(size);
    // Without this check a missing reference and a failed icon load would both be empty and
    // compare equal.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(size) * size * 4) << size;
    EXPECT_EQ(load_icon_rgba(size), expected) << size;
  }
}

// The window's default icon: the group's image at the system's icon size (32 under Wine).
TEST(Resources, DefaultWindowIconIsTheGroupImage) {
  const auto icon = bridge::load_default_window_icon();
  ASSERT_TRUE(icon) << icon.error().message;
  // The size comes from the system, so a reference file must exist for whatever it reports.
  const int size = ::GetSystemMetrics(SM_CXICON);
  ASSERT_EQ(icon->width, static_cast<std::uint32_t>(size));
  ASSERT_EQ(icon->height, static_cast<std::uint32_t>(size));
  EXPECT_EQ(icon->rgba, reference_rgba(size));
}

// The eight hex digits in the path name the string table's language and code page, and must match
// the resource script. A missing name gives an empty string, which fails the comparison.
// VerQueryValueW returns a pointer into `block`; the text is copied out on return.
std::wstring version_string(const std::vector<std::uint8_t>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  if (!::VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return {};
  return static_cast<const wchar_t*>(value);
}

TEST(Resources, VersionBlockReadsBack) {
  wchar_t module[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
  const DWORD size = ::GetFileVersionInfoSizeW(module, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(module, 0, size, block.data()));

  // Points into `block` once the query succeeds, so it is valid only while the vector lives
  // unchanged.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each DWORD packs two 16-bit parts, high part first: 0x00000001 and 0x00010000 together read
  // 0.1.1.0. A version change must update these numbers and the strings below.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);  // .1.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);

  EXPECT_EQ(version_string(block, L"CompanyName"), L"zentik");
  EXPECT_EQ(version_string(block, L"FileDescription"), L"Zentik");
  EXPECT_EQ(version_string(block, L"ProductName"), L"Zentik");
  EXPECT_EQ(version_string(block, L"FileVersion"), L"0.1.1");
  EXPECT_EQ(version_string(block, L"ProductVersion"), L"0.1.1");
}

}  // namespace
}  // namespace zentik
