// The tray icon's pixels in the forms the two Linux hosts take them.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <vector>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/tray.hpp"

namespace zentik::shell::gtk {

// StatusNotifierItem's IconPixmap: 32-bit ARGB pixels in network byte order, so each pixel is
// the bytes alpha, red, green, blue. `image` must be checked already.
[[nodiscard]] std::vector<std::uint8_t> argb32_network_order(const Image& image);

// A pixbuf with its own copy of the pixels. `image` must be checked already.
[[nodiscard]] GObjectPtr<GdkPixbuf> to_pixbuf(const Image& image);

}  // namespace zentik::shell::gtk
