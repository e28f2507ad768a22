#include "desktop/opener.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/utf16_win32.hpp"
#include "desktop/opener_win32.hpp"
#include "tests/wine/temp_dir_win32.hpp"

namespace zentik::desktop {
namespace {

using wine_test::TempDir;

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

// The shell's two calls, recorded, each answering as the case says: the shell's real ways of
// failing, not only success.
class RecordingShell {
 public:
  HRESULT select_answer = S_OK;
  DWORD execute_answer = ERROR_SUCCESS;
  std::vector<std::string> calls;

  detail::ShellCalls calls_() {
    return {
        .open_folder_and_select =
            [this](PCIDLIST_ABSOLUTE folder, std::span<const PCUITEMID_CHILD> items) {
              std::string call = "select " + path_of(folder) + " [";
              for (const auto* item : items)
                call += (call.back() == '[' ? "" : ", ") + path_of(item);
              calls.push_back(call + "]");
              return select_answer;
            },
        .execute =
            [this](SHELLEXECUTEINFOW& info) {
              calls.push_back("execute " + text(info.lpVerb) + " " + text(info.lpClass) + " " +
                              text(info.lpFile) + " show " + std::to_string(info.nShow));
              return execute_answer;
            },
    };
  }

 private:
  static std::string path_of(LPCITEMIDLIST list) {
    wchar_t path[MAX_PATH] = {};
    if (!::SHGetPathFromIDListW(list, path)) return "(no path)";
    return utf16::to_utf8(path);
  }
  static std::string text(const wchar_t* value) {
    return value == nullptr ? "-" : utf16::to_utf8(value);
  }
};

// A folder target is Explorer's window of that folder, the folder itself its one selection; a
// folder Explorer cannot show so opens with "explore"; reveal_items falls back to opening the
// folder only when the shell says "file not found", and every other failure is returned.
TEST(OpenerWin32Shell, FolderTargetsAndRevealsFollowTheShellsAnswers) {
  const TempDir temp;
  const std::filesystem::path folder = temp.path() / L"shown folder";
  const std::filesystem::path file = folder / L"a.txt";
  std::filesystem::create_directories(folder);
  std::ofstream(file) << "a";
  std::ofstream(folder / L"b.txt") << "b";
  const std::string d = utf16::to_utf8(folder.native());
  const std::filesystem::path items[] = {file, folder / L"b.txt"};
  const std::filesystem::path missing[] = {folder / L"gone.txt"};
  const HRESULT not_found = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

  enum class Call { open_folder, open_folder_with_slash, open_file, open_url, reveal, reveal_gone };
  const struct {
    const char* name;
    Call call;
    HRESULT select_answer;
    DWORD execute_answer;
    std::vector<std::string> calls;
    std::string error;  // what the error's text holds; empty: success
  } cases[] = {
      {"a folder is shown as itself",
       Call::open_folder,
       S_OK,
       ERROR_SUCCESS,
       {"select " + d + " [" + d + "]"},
       ""},
      {"named with a trailing backslash, the same",
       Call::open_folder_with_slash,
       S_OK,
       ERROR_SUCCESS,
       {"select " + d + " [" + d + "]"},
       ""},
      {"a folder Explorer cannot show opens with explore",
       Call::open_folder,
       E_FAIL,
       ERROR_SUCCESS,
       {"select " + d + " [" + d + "]", "execute explore folder " + d + " show 1"},
       ""},
      {"and that failing is the error",
       Call::open_folder,
       E_FAIL,
       ERROR_ACCESS_DENIED,
       {"select " + d + " [" + d + "]", "execute explore folder " + d + " show 1"},
       "(0x80070005)"},
      {"a file has its default verb",
       Call::open_file,
       S_OK,
       ERROR_SUCCESS,
       {"execute - - " + utf16::to_utf8(file.native()) + " show 1"},
       ""},
      {"a link has its default verb",
       Call::open_url,
       S_OK,
       ERROR_NO_ASSOCIATION,
       {"execute - - https://example.com/ show 1"},
       "(0x80070483)"},
      {"revealed items are selected in their folder",
       Call::reveal,
       S_OK,
       ERROR_SUCCESS,
       {"select " + d + " [" + utf16::to_utf8(items[0].native()) + ", " +
        utf16::to_utf8(items[1].native()) + "]"},
       ""},
      {"\"file not found\" opens the folder instead",
       Call::reveal,
       not_found,
       ERROR_SUCCESS,
       {"select " + d + " [" + utf16::to_utf8(items[0].native()) + ", " +
            utf16::to_utf8(items[1].native()) + "]",
        "execute explore folder " + d + " show 1"},
       ""},
      {"and that failing is the error",
       Call::reveal,
       not_found,
       ERROR_ACCESS_DENIED,
       {"select " + d + " [" + utf16::to_utf8(items[0].native()) + ", " +
            utf16::to_utf8(items[1].native()) + "]",
        "execute explore folder " + d + " show 1"},
       "(0x80070005)"},
      {"any other failure is the error, and nothing opens",
       Call::reveal,
       E_ACCESSDENIED,
       ERROR_SUCCESS,
       {"select " + d + " [" + utf16::to_utf8(items[0].native()) + ", " +
        utf16::to_utf8(items[1].native()) + "]"},
       "(0x80070005)"},
      {"an item that is not there has no item list",
       Call::reveal_gone,
       S_OK,
       ERROR_SUCCESS,
       {},
       "Failed to convert path '" + utf16::to_utf8(missing[0].native()) + "' to ITEMIDLIST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingShell shell;
    shell.select_answer = c.select_answer;
    shell.execute_answer = c.execute_answer;
    const detail::ShellCalls calls = shell.calls_();
    Result<void> result;
    switch (c.call) {
      case Call::open_folder:
        result = detail::open_default(d, calls);
        break;
      case Call::open_folder_with_slash:
        result = detail::open_default(d + "\\", calls);
        break;
      case Call::open_file:
        result = detail::open_default(utf16::to_utf8(file.native()), calls);
        break;
      case Call::open_url:
        result = detail::open_default("https://example.com/", calls);
        break;
      case Call::reveal:
        result = detail::reveal_in_folder(folder, items, calls);
        break;
      case Call::reveal_gone:
        result = detail::reveal_in_folder(folder, missing, calls);
        break;
    }
    EXPECT_EQ(shell.calls, c.calls);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
    }
  }
}

// Explorer's window of `name` (its title), once one shows; null after a minute.
HWND wait_for_explorer(const std::wstring& name) {
  for (int i = 0; i < 600; ++i) {
    if (HWND found = ::FindWindowW(L"ExplorerWClass", name.c_str())) {
      if (::IsWindowVisible(found)) return found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

// Wine's Explorer, started by the shell, shows the folder it was asked for in its title.
TEST(OpenerWin32Shell, ExplorerShowsAFolderTargetAsItselfAndRevealsInTheItemsFolder) {
  const TempDir temp;
  const std::wstring unique = std::to_wstring(::GetCurrentProcessId());
  const std::filesystem::path target = temp.path() / (L"zentik folder target " + unique);
  const std::filesystem::path holder = temp.path() / (L"zentik reveal " + unique);
  std::filesystem::create_directories(target);
  std::filesystem::create_directories(holder);
  std::ofstream(holder / L"item.txt") << "x";
  const std::filesystem::path item = holder / L"item.txt";

  SystemOpener opener;
  const struct {
    const char* name;
    std::function<Result<void>()> open;
    std::wstring shown;
  } cases[] = {
      {"a folder target", [&] { return opener.open_path(utf16::to_utf8(target.native())); },
       target.filename().native()},
      {"a revealed item", [&] { return opener.reveal_items(std::span(&item, 1)); },
       holder.filename().native()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = c.open();
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    HWND window = wait_for_explorer(c.shown);
    ASSERT_NE(window, nullptr) << "no Explorer window titled " << utf16::to_utf8(c.shown);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  }
}

}  // namespace
}  // namespace zentik::desktop
