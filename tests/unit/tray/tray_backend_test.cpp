// The Linux backend's pure parts: the pixels each host takes, dbusmenu labels, object paths.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shell/gtk/tray_dbusmenu.hpp"
#include "shell/gtk/tray_icon.hpp"
#include "shell/gtk/tray_pixels.hpp"

namespace zentik::shell::gtk {
namespace {

TEST(TrayPixels, StatusNotifierPixmapIsArgbInNetworkOrder) {
  // Input bytes run red, green, blue, alpha; the output puts alpha first, so 11 22 33 44 becomes
  // 44 11 22 33. The second pixel is fully transparent yet keeps ff 00 80: colours are neither
  // cleared nor multiplied by alpha.
  const Image image{2, 1, {0x11, 0x22, 0x33, 0x44, 0xff, 0x00, 0x80, 0x00}};
  EXPECT_EQ(argb32_network_order(image),
            (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0x00, 0xff, 0x00, 0x80}));
}

TEST(TrayPixels, PixbufKeepsItsOwnCopyOfEveryPixel) {
  Image image{3, 2, {}};
  for (std::uint8_t i = 0; i < 3 * 2 * 4; ++i) image.rgba.push_back(i);
  auto pixbuf = to_pixbuf(image);
  // Wiping the source makes the checks below fail if the pixbuf still pointed into image.rgba.
  image.rgba.assign(image.rgba.size(), 0);
  ASSERT_TRUE(pixbuf);
  ASSERT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 3);
  ASSERT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 2);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get()));
  // GdkPixbuf may pad its rows, so rows are found by stride. Three RGBA pixels fill 12 bytes: byte
  // 2 of row 1 must be 14.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  for (int row = 0; row < 2; ++row) {
    for (int byte = 0; byte < 12; ++byte) {
      EXPECT_EQ(pixels[row * stride + byte], row * 12 + byte);
    }
  }
}

TEST(TrayDbusmenu, UnderscoresAreShownNotTakenAsMnemonics) {
  EXPECT_EQ(detail::dbusmenu_label("Open Zentik"), "Open Zentik");
  EXPECT_EQ(detail::dbusmenu_label("save_as_"), "save__as__");
  EXPECT_EQ(detail::dbusmenu_label("Zentikを開く"), "Zentikを開く");
}

TEST(TrayObjectPath, EveryIdentifierGetsAnElementOfItsOwn) {
  // Turning each odd character into an underscore would merge "a-b", "a_b" and "a.b". "a_2db"
  // would clash with "a-b" if a hyphen became its hex code 2d while underscores passed unescaped.
  const char* ids[] = {"main", "a-b", "a_b", "a_2db", "a.b", "", "ä", "MAIN"};
  std::set<std::string> elements;
  for (const char* id : ids) {
    const std::string element = detail::path_element(id);
    for (char c : element) {
      EXPECT_TRUE(g_ascii_isalnum(c) || c == '_') << id;
    }
    elements.insert(element);
  }
  EXPECT_EQ(elements.size(), std::size(ids));
  EXPECT_EQ(detail::path_element("main"), "main");
}

}  // namespace
}  // namespace zentik::shell::gtk
