// The display scale a run of the scale tests is for: they run once in the default Wine prefix
// (96 DPI) and once in a prefix whose system DPI is 144 (tests/wine/scaled_prefix.sh), which
// names itself in ZENTIK_EXPECTED_DPI. Each run first proves it is at that scale, so a prefix
// that lost its setting fails instead of passing at 96 twice.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zentik::testing {

// The main window's sizes at each scale the tests run at, in physical pixels: 1200 x 800 and
// 380 x 560 are logical.
struct DisplayScale {
  UINT dpi;
  SIZE inner;
  SIZE minimum;
};

inline constexpr DisplayScale kDisplayScales[] = {
    {96, {1200, 800}, {380, 560}},
    {144, {1800, 1200}, {570, 840}},
};

inline UINT expected_dpi() {
  const char* named = std::getenv("ZENTIK_EXPECTED_DPI");
  return named != nullptr ? static_cast<UINT>(std::stoul(named)) : USER_DEFAULT_SCREEN_DPI;
}

// The row of this run; a failure (and the 96 row, to go on with) for a scale without one.
inline const DisplayScale& this_display_scale() {
  const UINT dpi = expected_dpi();
  for (const auto& scale : kDisplayScales) {
    if (scale.dpi == dpi) return scale;
  }
  ADD_FAILURE() << "no sizes for " << dpi << " DPI";
  return kDisplayScales[0];
}

}  // namespace zentik::testing
