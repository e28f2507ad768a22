// The window-state unit's Windows calls: where its file lives and how it is replaced.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "desktop/window_state_platform.hpp"

namespace zentik::desktop::detail {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string read_all(const fs::path& file) {
  // Binary mode keeps "\r\n" as two bytes; text mode on Windows would turn it into "\n" and the
  // comparison with the written text would fail.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bare names of everything in the folder, leftover temporary files included, so comparing with a
// one-element vector also proves that nothing else is there. The order is unspecified.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

class TempDir {
 public:
  TempDir() {
    // The process id keeps simultaneous runs apart, but tests within one process share this path,
    // so each relies on the destructor having emptied it. The space and the "ü" put a non-ASCII
    // path through the code under test.
    path_ = fs::temp_directory_path() /
            (L"zentik window state ü " + std::to_wstring(::GetCurrentProcessId()));
    fs::create_directories(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // With an error code, a failed removal is ignored instead of throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(WindowStateWin32, ConfigDirIsInTheRoamingApplicationData) {
  const wchar_t* roaming = ::_wgetenv(L"APPDATA");
  ASSERT_NE(roaming, nullptr);
  auto dir = app_config_dir("com.zentik.desktop");
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  EXPECT_EQ(*dir, fs::path(roaming) / L"com.zentik.desktop");
  EXPECT_TRUE(dir->native().ends_with(L"\\AppData\\Roaming\\com.zentik.desktop")) << dir->string();
}

TEST(WindowStateWin32, ReplaceFileLeavesExactlyTheNewContents) {
  const TempDir temp;
  // The folder is missing at first; each replacement may be shorter or longer than the last.
  const fs::path file = temp.path() / L"com.zentik.desktop" / L".window-state.json";
  // Lengths go 24, 0, over 100000, then 5 bytes, so a leftover tail from a longer predecessor
  // would show. The `s` suffix matters: without it the third string would end at its embedded NUL.
  const std::string contents[] = {
      "{\"main\": {\"width\": 800}}",
      "",
      "{\"ü\": \"\0\r\n\"}"s + std::string(100000, 'x'),
      "short",
  };
  for (const auto& text : contents) {
    ASSERT_TRUE(replace_file(file, text).has_value());
    EXPECT_EQ(read_all(file), text);
    EXPECT_EQ(entries(file.parent_path()), std::vector<fs::path>{file.filename()});
  }
}

TEST(WindowStateWin32, AFailedReplacementLeavesNothingBehind) {
  const TempDir temp;
  // A folder where the file should be cannot be replaced by a file.
  const fs::path file = temp.path() / L".window-state.json";
  fs::create_directory(file);
  auto replaced = replace_file(file, "{}");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_TRUE(replaced.error().message.starts_with("cannot replace ")) << replaced.error().message;
  // The folder made above is the sole entry, so no temporary file outlived the failure.
  EXPECT_EQ(entries(temp.path()), std::vector<fs::path>{file.filename()});
  EXPECT_TRUE(fs::is_directory(file));
}

TEST(WindowStateWin32, ASaveClearsAwayTheFilesOfKilledWriters) {
  const TempDir temp;
  const fs::path file = temp.path() / L".window-state.json";
  // No process has an odd id; this process's own writers may be busy with theirs.
  const std::wstring own = std::to_wstring(::GetCurrentProcessId());
  // Each name misses the abandoned pattern in one respect: a live writer's id, "x" where the id
  // belongs, or another target file's prefix.
  const std::vector<std::wstring> kept = {L".window-state.json." + own + L".7.tmp",
                                          L".window-state.json.x.1.tmp", L"other.4095.0.tmp"};
  // The temporary stream closes at the end of the statement, so no open handle can hinder a later
  // deletion.
  for (const auto& name : kept) std::ofstream(temp.path() / name) << "left";
  std::ofstream(temp.path() / L".window-state.json.4095.3.tmp") << "abandoned";

  ASSERT_TRUE(replace_file(file, "{}").has_value());
  std::vector<fs::path> expected(kept.begin(), kept.end());
  expected.push_back(file.filename());
  auto found = entries(temp.path());
  // Both lists are sorted because directory iteration promises no order.
  std::ranges::sort(found);
  std::ranges::sort(expected);
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace zentik::desktop::detail
