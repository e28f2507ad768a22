// The default window icon on Linux: the application icon's PNG, embedded at build time, decoded
// with gdk-pixbuf.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "bridge/context.hpp"
#include "bridge/generated/icons.hpp"

namespace zentik::bridge {

namespace {

// There is no system-wide icon size to ask for here; window managers scale what they get. 32
// keeps the icon the same as the Windows build's usual one.
constexpr int kStandardIconSize = 32;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, Unref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct Embedded {
  int size;
  std::string_view (*png)();
};

constexpr std::array<Embedded, 6> kIcons = {{
    {16, icons::_16x16_png},
    {24, icons::_24x24_png},
    {32, icons::_32x32_png},
    {48, icons::_48x48_png},
    {64, icons::_64x64_png},
    {256, icons::_256x256_png},
}};

Result<GObjectPtr<GdkPixbuf>> decode_png(std::string_view png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return fail("gdk-pixbuf has no PNG loader");
  GError* raw_error = nullptr;
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), &raw_error);
  // The loader must be closed even after a failed write, or it complains when finalised.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw_error : nullptr);
  ErrorPtr error(raw_error);
  if (!written || !closed) {
    return fail(error ? std::string(error->message) : std::string("the PNG could not be decoded"));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr) return fail("the PNG held no picture");
  return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

}  // namespace

Result<Icon> load_default_window_icon() {
  const int size = detail::usable_icon_size(kStandardIconSize);
  // The embedded image of that size, or the largest one scaled to it.
  const auto* exact = std::ranges::find(kIcons, size, &Embedded::size);
  const Embedded& source = exact != kIcons.end() ? *exact : kIcons.back();

  auto decoded = decode_png(source.png());
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  GObjectPtr<GdkPixbuf> pixbuf = *std::move(decoded);
  if (!gdk_pixbuf_get_has_alpha(pixbuf.get())) {
    pixbuf.reset(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
    if (!pixbuf) return fail("could not add an alpha channel to the icon");
  }
  if (gdk_pixbuf_get_width(pixbuf.get()) != size || gdk_pixbuf_get_height(pixbuf.get()) != size) {
    pixbuf.reset(gdk_pixbuf_scale_simple(pixbuf.get(), size, size, GDK_INTERP_HYPER));
    if (!pixbuf) return fail("could not scale the icon");
  }
  if (gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 ||
      gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
    return fail("the icon is not 8-bit RGBA");
  }

  Icon icon;
  icon.width = static_cast<std::uint32_t>(size);
  icon.height = static_cast<std::uint32_t>(size);
  icon.rgba.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  const auto row_bytes = static_cast<std::size_t>(size) * 4;
  for (int y = 0; y < size; ++y) {
    const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
    icon.rgba.insert(icon.rgba.end(), row, row + row_bytes);
  }
  return icon;
}

}  // namespace zentik::bridge
