// What the kept-update suite needs to know of the Linux edition: its package is an AppImage, which
// the hand-off writes over the running AppImage and starts with the program's own arguments.
#pragma once

#include <string>

#include "src/updater/handoff.hpp"
#include "src/updater/settings.hpp"
#include "tests/unit/update/update_test_support.hpp"

namespace zentik::update_test::kept_platform {

inline const std::string kPackage = std::string(
                                        "\x7F"
                                        "ELF\x02\x01\x01\x00"
                                        "AI\x02",
                                        11) +
                                    " version 1.4.0";
inline const updater::PlatformIdentity kPlatform{
    .target = "linux", .arch = "x86_64", .installer_kind = "appimage"};
inline const std::string kKey = "linux-x86_64";
// A key this build never tries, and the message that says which ones it tried.
inline const std::string kOtherKey = "windows-x86_64";
inline const std::string kFallbackMessage =
    "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in "
    "the response `platforms` object";
// A genuine package of a kind this build cannot install.
inline const std::string kForeignPackage = "MZ";
inline const std::string kForeignMessage =
    "cannot install a setup program on Linux: only AppImage updates can be installed here";

// Where the hand-off installs: the running AppImage (an old image until then).
inline std::optional<fs::path> prepare(const fs::path& temp) {
  const fs::path appimage = temp / "Zentik.AppImage";
  write_text(appimage, "old image");
  return appimage;
}

inline bool installed(const fs::path& temp, const FakeHandoff&) {
  return read_text(temp / "Zentik.AppImage") == kPackage;
}

// The one start of an installation, with the program's arguments ["--autostart"].
inline void expect_start(const fs::path& temp, const updater::Launch& launch) {
  EXPECT_EQ(launch.file, temp / "Zentik.AppImage");
  EXPECT_EQ(launch.arguments, std::vector<std::string>{"--autostart"});
}

}  // namespace zentik::update_test::kept_platform
