#include "desktop/opener.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "base/utf16_win32.hpp"

namespace zentik::desktop {
namespace {

// Wine hands the links Windows programs open to the host through winebrowser, which starts
// xdg-open. The stand-in first on this test's PATH (xdg_open_stand_in.sh) writes what it was
// started with to $ZENTIK_XDG_OPEN_LOG. (Mail links go to /usr/bin/open first, a fixed path no
// stand-in can take the place of, so they are left out.)
// The cases run one after another: the record is one file.
class OpenerWin32 : public ::testing::Test {
 protected:
  // The stand-ins' record, emptied for the next case. The test's environment names it on the
  // host (for the stand-ins, which see the host's environment that Wine started with); this
  // program reads it through Wine's Z: drive.
  static std::filesystem::path expect_record() {
    const char* host = std::getenv("ZENTIK_XDG_OPEN_LOG");
    if (host == nullptr) return {};
    std::string windows = "Z:" + std::string(host);
    std::ranges::replace(windows, '/', '\\');
    std::filesystem::path record(utf16::from_utf8(windows));
    std::error_code ec;
    std::filesystem::remove(record, ec);
    return record;
  }

  // The record once the launcher has written it. The launch is asynchronous: it only ends in
  // failure when nothing arrives at all.
  static std::string wait_for(const std::filesystem::path& record) {
    for (int i = 0; i < 300 && !std::filesystem::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::ifstream in(record, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// The link reaches the host's launcher as one argument, unchanged.
TEST_F(OpenerWin32, OpenUrlHandsTheLinkToTheDefaultHandler) {
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string_view> with;
  };
  const Case cases[] = {
      {"https", "https://example.com/auth-bridge/start?to=desktop&x=%20y#frag", std::nullopt},
      {"http with port", "http://127.0.0.1:47615/a/b?c=d", std::nullopt},
      {"in-app browser is the default", "https://example.com/", kInAppBrowser},
  };
  SystemOpener opener;
  for (const Case& c : cases) {
    const auto record = expect_record();
    ASSERT_FALSE(record.empty()) << "ZENTIK_XDG_OPEN_LOG is not set";
    const auto opened = opener.open_url(c.url, c.with);
    ASSERT_TRUE(opened.has_value()) << c.name << ": " << opened.error().message;
    EXPECT_EQ(wait_for(record), "xdg-open\n" + c.url + "\n") << c.name;
  }
}

// A named program gets the target as its one argument, spaces and quotes included: nothing in
// the target can add arguments of its own.
TEST_F(OpenerWin32, ANamedProgramGetsTheTargetAsOneArgument) {
  const std::string url = "https://example.com/?q=\"a b\" --new-window";
  const auto record = expect_record();
  ASSERT_FALSE(record.empty()) << "ZENTIK_XDG_OPEN_LOG is not set";
  SystemOpener opener;
  const auto opened = opener.open_url(url, "winebrowser.exe");
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  // winebrowser passes on its one argument percent-encoded; split, it would have seen only
  // "https://example.com/?q=\"a".
  EXPECT_EQ(wait_for(record), "xdg-open\nhttps://example.com/?q=%22a%20b%22%20--new-window\n");
}

TEST_F(OpenerWin32, RefusalsCarryTheirOwnText) {
  SystemOpener opener;
  struct Case {
    const char* name;
    Result<void> result;
    std::string message_start;
  };
  const std::filesystem::path root = L"C:\\";
  const Case cases[] = {
      {"missing file", opener.open_path("C:\\windows\\no-such-file.zentik"), ""},
      {"unknown program", opener.open_url("https://example.com/", "no-such-program-zentik.exe"),
       "unknown program no-such-program-zentik.exe"},
      {"no parent", opener.reveal_items(std::span(&root, 1)), "Path doesn't have a parent: C:\\"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.name;
    EXPECT_TRUE(c.result.error().message.starts_with(c.message_start))
        << c.name << ": " << c.result.error().message;
  }
  // The system's own description and code, for a file that is not there.
  EXPECT_NE(cases[0].result.error().message.find("(0x80070002)"), std::string::npos)
      << cases[0].result.error().message;
}

}  // namespace
}  // namespace zentik::desktop
