// Where the kept update lives on Windows and how its files are written.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/utf16_win32.hpp"
#include "src/update/cache_dir.hpp"
#include "src/update/durable_file.hpp"
#include "src/update/kept_update.hpp"
#include "tests/wine/temp_dir_win32.hpp"

namespace zentik::update {
namespace {

namespace fs = std::filesystem;
using wine_test::TempDir;

// On Windows the native path is wide, so this goes through the UTF-16 converter and keeps names
// such as "café" whole, whatever the ANSI code page.
std::string utf8(const fs::path& path) {
  return utf16::to_utf8(path.native());
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Folds a failed read into the text as "error: " and its message, so one string comparison covers
// both outcomes and a mismatch prints the reason.
std::string text_of(const Result<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "error: " + bytes.error().message;
}

// GetEnvironmentVariableW gives 0 for an unset variable and, when the buffer is too small, the
// size it needs. With MAX_PATH at 260 the buffer holds 520 units, so a result of 520 or more also
// comes back as an empty string.
std::wstring environment_variable(const wchar_t* name) {
  wchar_t buffer[MAX_PATH * 2];
  const DWORD length = ::GetEnvironmentVariableW(name, buffer, MAX_PATH * 2);
  return std::wstring(buffer, length < MAX_PATH * 2 ? length : 0);
}

// The prefix's user profile: C:\users\<name>\AppData\Local, which the session also names in
// LOCALAPPDATA.
TEST(CacheDir, IsTheLocalApplicationDataFolderWithTheIdentifier) {
  const auto dir = app_cache_dir("com.zentik.desktop");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(utf8(*dir).ends_with("\\AppData\\Local\\com.zentik.desktop")) << utf8(*dir);
  EXPECT_TRUE(fs::is_directory(dir->parent_path())) << utf8(*dir);
  const std::wstring local = environment_variable(L"LOCALAPPDATA");
  ASSERT_FALSE(local.empty());
  // Compares the folders themselves, not their spelling, so a difference in case or separators
  // does not matter.
  EXPECT_TRUE(fs::equivalent(dir->parent_path(), local)) << utf8(*dir);
  EXPECT_EQ(dir->filename(), L"com.zentik.desktop");
  EXPECT_EQ(kept_update_dir(*dir), *dir / L"update");
}

TEST(DurableFile, WritesReadsAndReplaces) {
  TempDir temp;
  // Two missing levels, one with a non-ASCII name, so parents have to be created and the path has
  // to stay wide.
  const fs::path dir = temp.path() / L"caf\u00E9" / L"update";
  ASSERT_TRUE(detail::create_directories_synced(dir));
  EXPECT_TRUE(fs::is_directory(dir));
  ASSERT_TRUE(detail::create_directories_synced(dir)) << "an existing directory is no failure";

  // Bytes that text mode would change, and more than one read's worth.
  std::string big(200'000, '\0');
  // i * 7 alone repeats every 256 bytes; the shift adds one for each 512, so byte 0 is 0 and byte
  // 512 is 1. A neighbouring block read twice or dropped would show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 9));
  big += "\r\n\n\x1A end";
  const fs::path part = dir / L"package.part";
  const fs::path final_path = dir / L"package.bin";
  ASSERT_TRUE(detail::write_file_synced(part, bytes_of(big)));
  EXPECT_EQ(text_of(detail::read_file(part)), big);

  // Truncates what was there.
  ASSERT_TRUE(detail::write_file_synced(final_path, bytes_of("an older, longer package")));
  // Without truncation the 3 new bytes would leave the tail of the 24 old ones: "oldolder, longer
  // package".
  ASSERT_TRUE(detail::write_file_synced(final_path, bytes_of("old")));
  EXPECT_EQ(text_of(detail::read_file(final_path)), "old");

  // The target already exists with "old" in it, so the rename has to replace it rather than fail.
  ASSERT_TRUE(detail::rename_synced(part, final_path));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(text_of(detail::read_file(final_path)), big);

  // No bytes must still make a file: a missing one would read back as "error: ...", not as "".
  ASSERT_TRUE(detail::write_file_synced(dir / L"empty", {}));
  EXPECT_EQ(text_of(detail::read_file(dir / L"empty")), "");
}

TEST(DurableFile, FailuresNameThePathAndTheReason) {
  TempDir temp;
  const fs::path missing = temp.path() / L"missing";
  // The operations run while this table is built, before the loop. Nothing creates the "missing"
  // folder, so each of them has to fail.
  const struct {
    const char* name;
    std::string message;
    std::string starts_with;
  } cases[] = {
      {"read", text_of(detail::read_file(missing / L"package.bin")),
       "error: could not open " + utf8(missing / L"package.bin") + ": "},
      {"write",
       [&] {
         auto r = detail::write_file_synced(missing / L"package.part", bytes_of("x"));
         return r ? std::string("written") : r.error().message;
       }(),
       "could not create " + utf8(missing / L"package.part") + ": "},
      {"rename",
       [&] {
         // Only the source is missing here, yet the message has to name both paths.
         auto r = detail::rename_synced(missing / L"a", temp.path() / L"b");
         return r ? std::string("renamed") : r.error().message;
       }(),
       "could not rename " + utf8(missing / L"a") + " to " + utf8(temp.path() / L"b") + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.message.starts_with(c.starts_with)) << c.message;
    // The system's wording can vary, so the test asks only that some text follows the prefix.
    EXPECT_GT(c.message.size(), c.starts_with.size()) << "the system's reason is missing";
  }
}

// The whole kept update through the Windows file layer: a second keep replaces the first.
TEST(KeptUpdate, IsKeptAndReplacedInItsFolder) {
  TempDir temp;
  const fs::path dir = kept_update_dir(temp.path());
  updater::AvailableUpdate update;
  update.version = "1.4.0";
  update.raw_manifest = json::Value{{"version", "1.4.0"}, {"notes", "caf\xC3\xA9"}};
  ASSERT_TRUE(keep_update(dir, update, bytes_of("MZ first")));
  // Only the raw manifest moves to 1.5.0 while update.version stays 1.4.0, so the release.json
  // expected below can only come from the raw manifest. It is also shorter than the first, so a
  // leftover tail would show.
  update.raw_manifest = json::Value{{"version", "1.5.0"}};
  ASSERT_TRUE(keep_update(dir, update, bytes_of("MZ second")));

  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // Directory iteration has no promised order. The exact list also proves that no partial file
  // stays behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<fs::path>{L"package.bin", L"release.json"}));
  EXPECT_EQ(text_of(detail::read_file(dir / L"package.bin")), "MZ second");
  EXPECT_EQ(text_of(detail::read_file(dir / L"release.json")), R"({"version":"1.5.0"})");
  // The folder itself has to go, not just the two files in it.
  remove_kept_update(dir);
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace zentik::update
