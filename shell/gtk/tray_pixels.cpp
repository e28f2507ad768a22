/*
 * Converts RGBA bytes for the tray hosts, one by moving the alpha channel to the front, the other
 * by wrapping a copy in a GdkPixbuf.
 */
#include "shell/gtk/tray_pixels.hpp"

namespace zentik::shell::gtk {

std::vector<std::uint8_t> argb32_network_order(const Image& image) {
  std::vector<std::uint8_t> argb(image.rgba.size());
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    // The RGBA bytes 10, 20, 30, 40 come out as 40, 10, 20, 30.
    argb[i] = image.rgba[i + 3];
    argb[i + 1] = image.rgba[i];
    argb[i + 2] = image.rgba[i + 1];
    argb[i + 3] = image.rgba[i + 2];
  }
  return argb;
}

GObjectPtr<GdkPixbuf> to_pixbuf(const Image& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  // The pixbuf holds its own reference.
  g_bytes_unref(bytes);
  return adopt(pixbuf);
}

}  // namespace zentik::shell::gtk
