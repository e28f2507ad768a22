#include "shell/gtk/downloads.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/temp_dir.hpp"

namespace zentik::shell::gtk {
namespace {

using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

TEST(DownloadNames, NumberedAndSafe) {
  const struct {
    std::string_view name;
    int n;
    std::string_view numbered;
  } numbered[] = {
      {"report.csv", 1, "report (1).csv"},
      {"report.csv", 12, "report (12).csv"},
      {"notes", 1, "notes (1)"},
      {".profile", 2, ".profile (2)"},
      {"backup.tar.gz", 3, "backup (3).tar.gz"},
      {"a.b.c", 1, "a.b (1).c"},
      {".tar.gz", 1, ".tar (1).gz"},
  };
  for (const auto& c : numbered) EXPECT_EQ(numbered_name(c.name, c.n), c.numbered) << c.name;

  const struct {
    std::string_view suggested;
    std::string_view safe;
  } safe[] = {
      {"report.csv", "report.csv"}, {"../../.bashrc", ".bashrc"},
      {"a/b/c.txt", "c.txt"},       {"", "download"},
      {"..", "download"},           {"dir/", "download"},
  };
  for (const auto& c : safe) EXPECT_EQ(safe_file_name(c.suggested), c.safe) << c.suggested;
}

TEST(DownloadClaim, TakesTheFirstFreeNameAndLeavesTheUsersFilesAlone) {
  TempDir dir;
  write_text(dir / "report.csv", "mine");
  write_text(dir / "report (1).csv", "mine too");

  auto first = claim_new_file(dir.path(), "report.csv");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, dir / "report (2).csv");
  EXPECT_EQ(std::filesystem::file_size(*first), 0u);
  // The claimed name is taken now: the next download of that name gets the next one.
  auto second = claim_new_file(dir.path(), "report.csv");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, dir / "report (3).csv");
  EXPECT_EQ(read_text(dir / "report.csv"), "mine");
  EXPECT_EQ(read_text(dir / "report (1).csv"), "mine too");

  // A folder of that name is as taken as a file; a missing download folder is made.
  std::filesystem::create_directory(dir / "photos");
  EXPECT_EQ(*claim_new_file(dir.path(), "photos"), dir / "photos (1)");
  EXPECT_EQ(*claim_new_file(dir / "new" / "folder", "a.txt"), dir / "new" / "folder" / "a.txt");
}

TEST(DownloadClaim, AFolderThatCannotBeWrittenIsAnErrorNotAnotherName) {
  TempDir dir;
  write_text(dir / "not-a-folder", "x");
  auto claimed = claim_new_file(dir / "not-a-folder", "a.txt");
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().message.find("not-a-folder"), std::string::npos);
}

}  // namespace
}  // namespace zentik::shell::gtk
