// A picture the shell shows: a tray icon, a window's icon.
#pragma once

#include <cstdint>
#include <vector>

namespace zentik::shell {

// A picture as rows of 8-bit red, green, blue and alpha values, top row first.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

}  // namespace zentik::shell
