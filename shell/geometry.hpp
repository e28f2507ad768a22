// Sizes and positions of windows and monitors. Physical values are device pixels; logical values
// are scaled by the monitor's scale factor (what a person sets as "1200 × 800").
#pragma once

#include <cstdint>
#include <string>

namespace zentik::shell {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;

  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// A monitor's full bounds (not its work area), in physical pixels of the virtual screen.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1;
};

}  // namespace zentik::shell
