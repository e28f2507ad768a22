// What the kept-update suite needs to know of the Windows edition: its package is a setup program,
// which the hand-off writes into a new folder under the temporary directory and starts with
// "/P /UPDATE /R /ARGS" and the program's own arguments.
#pragma once

#include <string>

#include "src/updater/handoff.hpp"
#include "src/updater/settings.hpp"
#include "tests/unit/update/update_test_support.hpp"

namespace zentik::update_test::kept_platform {

inline const std::string kPackage = std::string("MZ\x90\x00\x03", 5) + " setup 1.4.0";
inline const updater::PlatformIdentity kPlatform{
    .target = "windows", .arch = "x86_64", .installer_kind = "nsis"};
inline const std::string kKey = "windows-x86_64";
// A key this build never tries, and the message that says which ones it tried.
inline const std::string kOtherKey = "linux-x86_64";
inline const std::string kFallbackMessage =
    "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in "
    "the response `platforms` object";
// A genuine package of a kind this build cannot install.
inline const std::string kForeignPackage = std::string(
    "\x7F"
    "ELF\x02\x01\x01\x00",
    8);
inline const std::string kForeignMessage = "invalid updater binary format";

// The hand-off installs nothing in place: it writes the setup program and starts it.
inline std::optional<fs::path> prepare(const fs::path&) {
  return std::nullopt;
}

inline bool installed(const fs::path&, const FakeHandoff& fake) {
  return !fake.starter->launches.empty() &&
         read_text(fake.starter->launches.front().file) == kPackage;
}

// The one start of an installation: the setup program, in passive mode, as an update, asked to
// start the program again with its arguments ["--autostart"].
inline void expect_start(const fs::path& temp, const updater::Launch& launch) {
  EXPECT_EQ(launch.file.filename(), "Zentik-1.4.0-installer.exe");
  EXPECT_EQ(launch.file.parent_path().parent_path(), temp);
  EXPECT_TRUE(launch.file.parent_path().filename().string().starts_with("Zentik-1.4.0-updater-"));
  EXPECT_EQ(read_text(launch.file), kPackage);
  EXPECT_EQ(launch.parameters, "/P /UPDATE /R /ARGS --autostart");
}

}  // namespace zentik::update_test::kept_platform
