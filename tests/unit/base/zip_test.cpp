/*
 * Checks zip::extract and zip::extract_file on real archives. make_zip describes the entries in
 * JSON and has a Python script build the archive, some tests then alter its bytes, and the result
 * is extracted below a TempDir sandbox. Successful runs are compared by returned paths and file
 * contents. Refusals are compared by message and, in many tests, by using tree to show that the
 * sandbox is still empty, which works because make_zip keeps its own files in a separate
 * directory.
 */
#include "base/zip.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zentik {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using ::zentik::test_support::TempDir;

// Binary mode keeps line endings from being translated on platforms that do so. A file that cannot
// be opened reads as an empty string, just like an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces a file that already exists. The temporary stream closes at the end of the statement, so
// the bytes are in the file on return.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Carries arbitrary bytes through JSON, whose strings must be valid UTF-8, and makes unreadable
// names legible in traces. The loop variable is unsigned because a signed char of 0x80 or more
// would shift to a negative index. Byte 0x4f becomes "4f".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// Archives are written by Python's zipfile, which stores entry names exactly as asked.
std::vector<std::uint8_t> make_zip(const nlohmann::json& entries) {
  const TempDir work;
  write_file(work.path() / "spec.json", entries.dump());
  // ZENTIK_SOURCE_DIR must expand to a string literal, since it is joined to its neighbours at
  // compile time. The script's error output is discarded, so the failure below prints the entries
  // instead.
  const std::string command = "/usr/bin/python3 " ZENTIK_SOURCE_DIR "/tests/support/make_zip.py " +
                              (work.path() / "spec.json").string() + " " +
                              (work.path() / "out.zip").string() + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) {
    // ASSERT macros need a function returning void, so this marks the test as failed and hands
    // back an empty archive; the calling test carries on with it.
    ADD_FAILURE() << "make_zip.py failed for " << entries;
    return {};
  }
  const std::string bytes = read_file(work.path() / "out.zip");
  return {bytes.begin(), bytes.end()};
}

// Everything below `root`, so a test can show that nothing at all was written.
std::vector<std::string> tree(const fs::path& root) {
  // Holds directories as well as files, so a stray empty directory counts as something written.
  // The root itself must exist, or the iterator throws.
  std::vector<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    found.push_back(fs::relative(item.path(), root).string());
  }
  // Directory iteration has no defined order, so sorting makes the result repeatable.
  std::ranges::sort(found);
  return found;
}

TEST(ZipExtract, WritesFilesAndDirectoriesAndListsFilesInArchiveOrder) {
  std::string binary;
  // Stepping by 7 visits all 256 byte values before repeating, as 7 and 256 share no factor, so
  // the data includes NUL, line endings and bytes above 0x7F.
  for (int i = 0; i < 300'000; ++i) binary += static_cast<char>(i * 7 % 256);
  // A name ending in a slash makes a directory, which is created but left out of the returned
  // list. nested/deep has no entry of its own, so its directories must come from the file's path.
  // Backslashes separate like slashes, and ./dotted//path.txt is tidied to dotted/path.txt.
  const auto archive = make_zip(nlohmann::json::array({
      {{"name", "setup/"}},
      {{"name", "setup/Zentik-0.2.0-installer.exe"}, {"hex", hex(binary)}},
      {{"name", "readme.txt"}, {"text", "read me"}, {"compress", "store"}},
      {{"name", "nested/deep/empty.bin"}},
      {{"name", "win\\style.txt"}, {"text", "backslashes separate"}},
      {{"name", "./dotted//path.txt"}, {"text", "tidied"}},
      {{"name", "only-a-directory/"}},
  }));
  const TempDir sandbox;
  // Does not exist yet: extract has to create it.
  const fs::path destination = sandbox.path() / "Zentik-0.2.0-updater-abc123";

  const auto files = zip::extract(archive, destination);

  ASSERT_TRUE(files.has_value()) << files.error().message;
  EXPECT_THAT(*files,
              ElementsAre(destination / "setup" / "Zentik-0.2.0-installer.exe",
                          destination / "readme.txt", destination / "nested" / "deep" / "empty.bin",
                          destination / "win" / "style.txt", destination / "dotted" / "path.txt"));
  // EXPECT_EQ would print both 300,000-byte strings on a mismatch; this prints one line.
  EXPECT_TRUE(read_file((*files)[0]) == binary) << "the installer's bytes differ";
  EXPECT_EQ(read_file((*files)[1]), "read me");
  EXPECT_EQ(read_file((*files)[2]), "");
  EXPECT_EQ(read_file((*files)[3]), "backslashes separate");
  EXPECT_EQ(read_file((*files)[4]), "tidied");
  EXPECT_TRUE(fs::is_directory(destination / "only-a-directory"));
}

TEST(ZipExtract, ReadsAnArchiveFileIntoAnEmptyDirectory) {
  const TempDir sandbox;
  const auto archive = make_zip(nlohmann::json::array({{{"name", "a.msi"}, {"text", "msi"}}}));
  write_file(sandbox.path() / "package.zip", std::string(archive.begin(), archive.end()));
  // An existing directory is accepted as long as it is empty. WritesOnlyIntoAFreshDirectory covers
  // the destinations that are refused.
  fs::create_directory(sandbox.path() / "out");

  const auto files = zip::extract_file(sandbox.path() / "package.zip", sandbox.path() / "out");

  ASSERT_TRUE(files.has_value()) << files.error().message;
  EXPECT_THAT(*files, ElementsAre(sandbox.path() / "out" / "a.msi"));
  EXPECT_EQ(read_file(sandbox.path() / "out" / "a.msi"), "msi");

  const auto missing = zip::extract_file(sandbox.path() / "missing.zip", sandbox.path() / "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().message, StartsWith("could not open `"));
}

// One entry name that must be refused, with the text expected after "refusing ZIP entry `name`: ".
struct HostileName {
  std::string name;  // "{abs}" stands for an absolute path inside the test's sandbox
  std::string reason;
};

// Found by GoogleTest through argument-dependent lookup, so it must stay in the namespace of
// HostileName. It makes a failing row show its name.
void PrintTo(const HostileName& row, std::ostream* out) {
  *out << '`' << row.name << '`';
}

class ZipHostileName : public ::testing::TestWithParam<HostileName> {};

TEST_P(ZipHostileName, FailsTheWholeExtractionAndWritesNothing) {
  const TempDir sandbox;
  std::string name = GetParam().name;
  // The sandbox path is known only at run time, so the table cannot hold it. 5 is the length of
  // "{abs}".
  if (const auto at = name.find("{abs}"); at != std::string::npos) {
    name.replace(at, 5, (sandbox.path() / "escaped").string());
  }
  // The harmless entry comes first: names are checked before anything is written.
  const auto archive = make_zip(nlohmann::json::array({
      {{"name", "harmless.txt"}, {"text", "fine"}},
      {{"name", name}, {"text", "escaped"}},
  }));
  // Lies three levels down so that climbing names still land where tree can see them:
  // a/b/../../../../escaped would end up as deep/escaped inside the sandbox. None of the three
  // directories exists beforehand.
  const fs::path destination = sandbox.path() / "deep" / "er" / "dest";

  const auto files = zip::extract(archive, destination);

  ASSERT_FALSE(files.has_value()) << "extracted " << name;
  // The message quotes the name as it is stored in the archive, backslashes and all, not a tidied
  // form.
  EXPECT_EQ(files.error().message, "refusing ZIP entry `" + name + "`: " + GetParam().reason);
  // Not even the destination or its parents may have been created.
  EXPECT_THAT(tree(sandbox.path()), ::testing::IsEmpty());
}

const std::string kClimbs = "the name climbs out with `..`";
// A leading separator of either kind is enough, so "/" and "\\escaped" count as well as a network
// path.
const std::string kAbsolute = "the name is an absolute path";
// On Windows C:escaped is relative to a drive's current directory and setup.exe:stream names an
// alternate data stream. A colon is refused in later parts too, as in a/C:escaped.
const std::string kColon = "the name holds a drive letter or a colon";
// Also covers names with nothing left once "." parts and repeated slashes are dropped, such as
// ".//./".
const std::string kEmpty = "the name is empty";
// Windows drops trailing dots and spaces, so a part like ".. " could turn into ".." after the
// check.
const std::string kTrailing = "a part of the name ends in a dot or a space";

INSTANTIATE_TEST_SUITE_P(
    Names, ZipHostileName,
    ::testing::Values(
        HostileName{"../escaped", kClimbs}, HostileName{"a/../../escaped", kClimbs},
        HostileName{"a/b/../../../../escaped", kClimbs}, HostileName{"..\\escaped", kClimbs},
        HostileName{"a\\..\\..\\escaped", kClimbs}, HostileName{"..", kClimbs},
        HostileName{"../", kClimbs}, HostileName{"{abs}", kAbsolute}, HostileName{"/", kAbsolute},
        HostileName{"\\escaped", kAbsolute}, HostileName{"\\\\server\\share\\escaped", kAbsolute},
        HostileName{"C:escaped", kColon}, HostileName{"C:\\escaped", kColon},
        HostileName{"C:/escaped", kColon}, HostileName{"a/C:escaped", kColon},
        HostileName{"setup.exe:stream", kColon}, HostileName{"", kEmpty}, HostileName{".", kEmpty},
        HostileName{"./", kEmpty}, HostileName{".//./", kEmpty},
        HostileName{".. /escaped", kTrailing}, HostileName{"...", kTrailing},
        HostileName{"a./escaped", kTrailing}, HostileName{"setup.exe ", kTrailing}));

// libzip takes any byte sequence of the right shape for UTF-8; a name becomes a wide path on
// Windows, where these cannot be converted, and a lenient decoder would read "\xC0\xAE" as ".".
TEST(ZipExtract, RefusesNamesThatAreNotUtf8) {
  const std::string kInvalid[] = {
      "\xC0\xAE\xC0\xAE/escaped",  // overlong ".."
      "a\xC0\xAFsetup.exe",        // overlong "/"
      "\xE0\x80\xAE",              // overlong "." in three bytes
      "\xED\xA0\x80.exe",          // a UTF-16 surrogate
      "\xF4\x90\x80\x80.exe",      // past U+10FFFF
  };
  for (const std::string& name : kInvalid) {
    SCOPED_TRACE(hex(name));
    // zipfile writes the name given; the invalid bytes then take the place of a stand-in.
    const std::string stand_in(name.size(), '#');
    auto archive = make_zip(nlohmann::json::array({{{"name", stand_in}, {"text", "escaped"}}}));
    int replaced = 0;
    // Searches from the start again after each copy; a replaced name no longer matches, so the
    // loop ends when none is left.
    for (auto at = std::ranges::search(archive, stand_in).begin(); at != archive.end();
         at = std::ranges::search(archive, stand_in).begin(), ++replaced) {
      std::ranges::copy(name, at);
    }
    ASSERT_EQ(replaced, 2) << "the local and the central header name the entry";
    const TempDir sandbox;

    const auto files = zip::extract(archive, sandbox.path() / "dest");

    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error().message, "refusing ZIP entry `" + name + "`: the name is not UTF-8");
    EXPECT_THAT(tree(sandbox.path()), ::testing::IsEmpty());
  }
}

TEST(ZipExtract, RefusesSymbolicLinks) {
  const TempDir sandbox;
  // The link points at the sandbox, outside dest. If it were created and followed, the second
  // entry would be written to the sandbox as "escaped", where tree would show it.
  const auto archive = make_zip(nlohmann::json::array({
      {{"name", "link"}, {"symlink", sandbox.path().string()}},
      {{"name", "link/escaped"}, {"text", "through the link"}},
  }));

  const auto files = zip::extract(archive, sandbox.path() / "dest");

  ASSERT_FALSE(files.has_value());
  EXPECT_EQ(files.error().message, "refusing ZIP entry `link`: symbolic links are not extracted");
  EXPECT_THAT(tree(sandbox.path()), ::testing::IsEmpty());
}

TEST(ZipExtract, WritesOnlyIntoAFreshDirectory) {
  const TempDir sandbox;
  const auto archive = make_zip(nlohmann::json::array({{{"name", "a.txt"}, {"text", "new"}}}));
  fs::create_directory(sandbox.path() / "used");
  write_file(sandbox.path() / "used" / "a.txt", "old");
  fs::create_directory(sandbox.path() / "elsewhere");
  // The link's target is an empty directory, so refusing "link" can only be due to the link itself
  // and not to what lies behind it.
  fs::create_directory_symlink(sandbox.path() / "elsewhere", sandbox.path() / "link");
  write_file(sandbox.path() / "file", "");

  for (const char* destination : {"used", "link", "file"}) {
    SCOPED_TRACE(destination);
    const auto files = zip::extract(archive, sandbox.path() / destination);
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error().message, "the extraction directory `" +
                                         (sandbox.path() / destination).string() +
                                         "` is not an empty directory");
  }
  // The refusal must leave the old file as it was and write nothing through the link.
  EXPECT_EQ(read_file(sandbox.path() / "used" / "a.txt"), "old");
  EXPECT_TRUE(fs::is_empty(sandbox.path() / "elsewhere"));
}

TEST(ZipExtract, RefusesDamagedArchives) {
  const auto good = make_zip(nlohmann::json::array({{{"name", "a.txt"}, {"text", "some text"}}}));
  const std::string not_zip = "MZ this is not an archive";
  // In order: no bytes, bytes that are no archive, the first half only, and all but the last byte.
  // A ZIP file keeps its directory of entries at the end, so both cuts damage it even though the
  // first entry's header is intact.
  const std::vector<std::vector<std::uint8_t>> damaged = {
      {},
      {not_zip.begin(), not_zip.end()},
      {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)},
      {good.begin(), good.end() - 1},
  };
  for (const auto& bytes : damaged) {
    SCOPED_TRACE(bytes.size());
    const TempDir sandbox;
    const auto files = zip::extract(bytes, sandbox.path() / "dest");
    ASSERT_FALSE(files.has_value());
    // Only the prefix is checked, which leaves the detail after it free to differ with the damage.
    EXPECT_THAT(files.error().message, StartsWith("invalid ZIP archive: "));
    EXPECT_THAT(tree(sandbox.path()), ::testing::IsEmpty());
  }
}

TEST(ZipExtract, RefusesAnEntryWhoseDataWasAltered) {
  const std::string text = "the installer's original bytes";
  // Stored without compression, the text appears verbatim in the archive, so the search can find
  // it. Flipping bit 0x20 of its first byte turns t into T: the archive's structure stays valid
  // and only the checksum disagrees.
  auto archive = make_zip(
      nlohmann::json::array({{{"name", "setup.exe"}, {"text", text}, {"compress", "store"}}}));
  const auto at = std::ranges::search(archive, text).begin();
  ASSERT_NE(at, archive.end());
  *at ^= 0x20;
  const TempDir sandbox;

  const auto files = zip::extract(archive, sandbox.path() / "dest");

  ASSERT_FALSE(files.has_value());
  // The damage shows only once the entry's data is read, hence an error that names the entry and
  // not "invalid ZIP archive".
  EXPECT_THAT(files.error().message, StartsWith("could not read ZIP entry `setup.exe`: "));
  EXPECT_THAT(files.error().message, HasSubstr("CRC"));
}

TEST(ZipExtract, RefusesAnEntryNamedTwice) {
  const auto same_name = make_zip(nlohmann::json::array({
      {{"name", "setup.exe"}, {"text", "first"}},
      {{"name", "setup.exe"}, {"text", "second"}},
  }));
  const TempDir sandbox;
  const auto refused = zip::extract(same_name, sandbox.path() / "dest");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "invalid ZIP archive: two entries have the same name");
  EXPECT_THAT(tree(sandbox.path()), ::testing::IsEmpty());

  // Different names for one file are only found out while writing.
  const auto same_file = make_zip(nlohmann::json::array({
      {{"name", "bin/setup.exe"}, {"text", "first"}},
      {{"name", "bin\\setup.exe"}, {"text", "second"}},
  }));
  // Reuses dest, which works only because the refusal above did not create it.
  const auto overwriting = zip::extract(same_file, sandbox.path() / "dest");
  ASSERT_FALSE(overwriting.has_value());
  EXPECT_EQ(overwriting.error().message, "ZIP entry `bin\\setup.exe` appears twice");
  // The first entry had already been written by then; it stays on disk and is not overwritten by
  // the second.
  EXPECT_EQ(read_file(sandbox.path() / "dest" / "bin" / "setup.exe"), "first");
}

}  // namespace
}  // namespace zentik
