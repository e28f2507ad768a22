// The Windows log: under the local application data folder, whose path and the identifier may
// hold any character, and written through the program's one line function.
#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "base/log.hpp"
#include "base/utf16_win32.hpp"
#include "tests/support/temp_dir.hpp"

namespace zentik {
namespace {

std::filesystem::path local_app_data() {
  wchar_t* raw = nullptr;
  EXPECT_EQ(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw), S_OK);
  std::filesystem::path folder(raw);
  ::CoTaskMemFree(raw);
  return folder;
}

TEST(LogWin32, TheFileIsUnderTheLocalDataFolder) {
  const auto file = log::default_file("com.zentik.desktop");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(*file, local_app_data() / L"com.zentik.desktop" / L"logs" / L"zentik.log");
}

TEST(LogWin32, LinesLandInTheFileWhateverItsFolderIsCalled) {
  // Not ASCII, so that a path read in the system code page would miss it.
  const std::string identifier = "com.zentik.t\xC3\xABst-" + std::to_string(std::random_device{}());
  const std::filesystem::path folder = local_app_data() / utf16::from_utf8(identifier);
  log::open_default_file(identifier);
  testing::internal::CaptureStderr();
  log::write_line("update check failed: the server answered 503");
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(err, "update check failed: the server answered 503\n");
  const std::string written = test_support::read_text(folder / L"logs" / L"zentik.log");
  EXPECT_EQ(written.size(), 25 + err.size());
  EXPECT_EQ(written.substr(25), err);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace zentik
