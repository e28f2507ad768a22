/*
 * Checks a log that sends each line to standard error unchanged and to a file stamped and
 * redacted. Redaction, stamping and rotation are first tested alone, on values passed in; the last
 * test goes through `write_line` and sees stamping and redaction together. `write_line` takes
 * neither a path nor a secret, so `open_file` and `keep_out` have to be called before it. The
 * tests that write files do so in a TempDir of their own.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace zentik {
namespace {

using test_support::read_text;
using test_support::TempDir;

// The table below also holds a key that differs from this one only in its last character. It does
// not match as the known secret, so it becomes [removed] with its quotes, where this one becomes
// [secret].
constexpr std::string_view kKey = "Q7x9kLmN2pRsT4vWyZ0a";

TEST(LogRedact, KeepsTheLineButNoKeyTokenOrFragment) {
  const std::vector<std::string> secrets{std::string(kKey)};
  // Rows with the same text on both sides guard against removing too much. Parameter names match
  // whatever their case, as Access_Token shows, and a parameter outside the sensitive ones, such
  // as page=2, keeps its value. Each line-break character becomes one space, so \r\n leaves two.
  const struct {
    std::string_view line;
    std::string_view written;
  } cases[] = {
      {"update check failed: the server answered 503",
       "update check failed: the server answered 503"},
      // A sign-in callback carries its sign-in data in the fragment.
      {"could not open the sign-in callback: "
       "com.zentik.desktop://auth/callback#access_token=abc&state=1",
       "could not open the sign-in callback: com.zentik.desktop://auth/callback#[removed]"},
      {"could not open https://example.com/a?b=1#top in the browser: no handler",
       "could not open https://example.com/a?b=1#[removed] in the browser: no handler"},
      {"could not open https://example.com/r?token=s3cr3t&page=2&Access_Token=x in the browser: e",
       "could not open https://example.com/r?token=[removed]&page=2&Access_Token=[removed] in the "
       "browser: e"},
      {"could not open https://h/?code=123&signature=aa&api_key=k&x= in the browser: e",
       "could not open https://h/?code=[removed]&signature=[removed]&api_key=[removed]&x= in the "
       "browser: e"},
      {"page call dropped: the page address \"https://app/#x\" is not a URL",
       "page call dropped: the page address \"https://app/#[removed]\" is not a URL"},
      // The program's own key wherever it shows; a key a page sent is quoted, and goes too.
      {"the key Q7x9kLmN2pRsT4vWyZ0a leaked", "the key [secret] leaked"},
      {"__VELTO_INVOKE_KEY__ did not match the program's key; received \"Q7x9kLmN2pRsT4vWyZ0b\"; "
       "the call is dropped",
       "__VELTO_INVOKE_KEY__ did not match the program's key; received [removed]; the call is "
       "dropped"},
      {"download failed: Authorization: Bearer eyJhbGciOi.x.y refused",
       "download failed: Authorization: Bearer [removed] refused"},
      // Paths and drive letters are not URLs.
      {"could not keep the update for the next start: C:\\Users\\a#b\\update",
       "could not keep the update for the next start: C:\\Users\\a#b\\update"},
      {"could not read /home/a/#notes: gone", "could not read /home/a/#notes: gone"},
      // One line in the file for one line written.
      {"first\nsecond\r\nthird", "first second  third"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log::redact(c.line, secrets), c.written) << c.line;
  }
}

TEST(LogStamp, IsUtcToTheMillisecond) {
  using namespace std::chrono;
  const sys_time<milliseconds> at = sys_days{2027y / January / 2} + 18h + 58min + 51s + 7ms;
  // The 7 ms are padded to 007. The fixed width gives 25 characters with the closing space, which
  // the LogWriteLine test relies on for its offsets.
  EXPECT_EQ(log::stamp(at), "2027-01-02T18:58:51.007Z ");
  EXPECT_EQ(log::stamp(sys_days{1999y / December / 31} + 23h + 59min + 59s + 999ms),
            "1999-12-31T23:59:59.999Z ");
}

// Lines of 1000 bytes, numbered, so that what was lost shows.
std::string numbered_line(int n) {
  std::string line = std::to_string(n);
  // 999 characters and the newline make 1000 bytes whatever the number of digits, so the rotation
  // test can find line i at byte i * 1000.
  line.resize(999, '.');
  return line + "\n";
}

TEST(LogRotation, TwoFilesOfAtMostOneMebibyteWithTheNewestLinesKept) {
  TempDir dir;
  const auto file = dir / "zentik.log";
  const auto older = dir / "zentik.log.1";
  constexpr int kLines = 3500;  // three and a half rotations' worth
  for (int n = 0; n < kLines; ++n) ASSERT_TRUE(log::append_rotating(file, numbered_line(n)));

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives its entries in no set order, so the names are sorted before they
  // are compared.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"zentik.log", "zentik.log.1"}));
  EXPECT_LE(std::filesystem::file_size(file), log::kRotateAtBytes);
  EXPECT_LE(std::filesystem::file_size(older), log::kRotateAtBytes);

  // Nothing between the two files is lost, and the newest line is the current file's last.
  const std::string both = read_text(older) + read_text(file);
  // With a limit of 1,048,576 bytes a file holds 1048 of these lines. 3500 lines fill three files
  // and leave 356, so the two files that remain hold 1048 + 356 = 1404 lines, starting at number
  // 2096.
  const auto kept = static_cast<int>(both.size() / 1000);
  // One file alone cannot hold more than 1048 lines, so a larger count shows that rotating kept
  // the previous file.
  EXPECT_GT(kept, 1048);
  for (int i = 0; i < kept; ++i) {
    // The older file is read first, so the numbers must run on without a gap across the join and
    // end at 3499.
    ASSERT_EQ(both.substr(static_cast<std::size_t>(i) * 1000, 1000),
              numbered_line(kLines - kept + i));
  }
}

TEST(LogRotation, AFileJustUnderTheLimitTakesNoLineThatWouldPassIt) {
  TempDir dir;
  const auto file = dir / "zentik.log";
  // Ten bytes short of the limit, so the next ten fill the file exactly and one byte more has to
  // rotate it.
  ASSERT_TRUE(log::append_rotating(file, std::string(log::kRotateAtBytes - 10, 'x')));
  ASSERT_TRUE(log::append_rotating(file, "0123456789"));  // exactly the limit: stays
  EXPECT_EQ(std::filesystem::file_size(file), log::kRotateAtBytes);
  EXPECT_FALSE(std::filesystem::exists(dir / "zentik.log.1"));
  ASSERT_TRUE(log::append_rotating(file, "!"));
  // The size is weighed before writing: the full file moves aside whole, and the line that would
  // not fit begins the new one.
  EXPECT_EQ(read_text(file), "!");
  EXPECT_EQ(std::filesystem::file_size(dir / "zentik.log.1"), log::kRotateAtBytes);
}

TEST(LogWriteLine, StandardErrorKeepsTheLineAsWrittenTheFileGetsItStampedAndRedacted) {
  TempDir dir;
  const auto file = dir / "logs" / "zentik.log";  // the folder is made
  ASSERT_TRUE(log::open_file(file));
  log::keep_out(std::string(kKey));
  // The key sits inside the fragment, which runs up to the next space, so the file shows a single
  // #[removed] and no [secret].
  const std::string line =
      "could not open https://h/p#frag?" + std::string(kKey) + " in the browser: no";

  testing::internal::CaptureStderr();
  log::write_line(line);
  log::write_line("update check failed: offline");
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(err, line + "\nupdate check failed: offline\n");
  const std::string written = read_text(file);
  // The position just past the first newline, where the second line's stamp begins.
  const auto second = written.find('\n') + 1;
  // The 25 bytes are the stamp. This length is asserted before the loop, which reads at fixed
  // offsets from `second`.
  ASSERT_EQ(written.size() - second,
            25 + std::string_view("update check failed: offline\n").size());
  // "YYYY-MM-DDTHH:MM:SS.mmmZ " then the line.
  for (const std::size_t start : {std::size_t{0}, second}) {
    EXPECT_EQ(written[start + 4], '-');
    EXPECT_EQ(written[start + 10], 'T');
    EXPECT_EQ(written.substr(start + 23, 2), "Z ");
  }
  EXPECT_EQ(written.substr(25, second - 25),
            "could not open https://h/p#[removed] in the browser: no\n");
  EXPECT_EQ(written.find(kKey), std::string::npos);
}

}  // namespace
}  // namespace zentik
