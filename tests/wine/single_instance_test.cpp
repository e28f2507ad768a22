// The single-instance handshake between real processes: the probe program
// (single_instance_probe.cpp) runs as first and as later copy.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/utf16_win32.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/single_instance_payload.hpp"

namespace zentik::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using std::chrono::seconds;

// Generous: these bound a broken test, they measure nothing.
constexpr seconds kPatience{60};

fs::path probe_path() {
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return fs::path(self).parent_path() / L"single_instance_probe_win32.exe";
}

// Objects of this test's own, so that suites run side by side never meet.
std::string unique_identifier() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return "com.zentik.desktop.test-" + std::to_string(::GetCurrentProcessId()) + "-" + test->name();
}

// One argument as the C runtime and CommandLineToArgvW read it back.
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// A probe process. Its stdout and stderr go to a file rather than a pipe: the first window of a
// Wine session starts Wine's desktop process, which inherits the standard handles of the process
// that made the window and outlives it, so a pipe would never reach its end.
class Probe {
 public:
  Probe(const std::vector<std::string>& arguments, const std::string& identifier, int expect = 1,
        const fs::path& cwd = {}) {
    std::wstring command_line = quoted(probe_path().native());
    for (const auto& argument : arguments)
      command_line += L" " + quoted(utf16::from_utf8(argument));

    static int count = 0;
    output_ =
        fs::temp_directory_path() / (L"zentik-probe-" + std::to_wstring(::GetCurrentProcessId()) +
                                     L"-" + std::to_wstring(count++) + L".txt");
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE out = ::CreateFileW(output_.c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) std::abort();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    // Read at creation: each child takes the values of its own start.
    ::SetEnvironmentVariableW(L"PROBE_IDENTIFIER", utf16::from_utf8(identifier).c_str());
    ::SetEnvironmentVariableW(L"PROBE_EXPECT", std::to_wstring(expect).c_str());
    PROCESS_INFORMATION info{};
    const BOOL started =
        ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         cwd.empty() ? nullptr : cwd.c_str(), &startup, &info);
    ::CloseHandle(out);
    if (!started) {
      ADD_FAILURE() << "cannot start the probe: error " << ::GetLastError();
      return;
    }
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() {
    if (process_ != nullptr) {
      if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_, 9);
      ::WaitForSingleObject(process_, INFINITE);
      ::CloseHandle(process_);
    }
    std::error_code ec;
    fs::remove(output_, ec);
  }

  // The next whole line of output, without its line end; nothing if none comes.
  std::optional<std::string> next_line() {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      const std::string text = read_output();
      const std::size_t line_end = text.find('\n', read_);
      if (line_end != std::string::npos) {
        std::string line = text.substr(read_, line_end - read_);
        read_ = line_end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }

  // The exit code; nothing if the process does not end.
  std::optional<DWORD> exit_code() {
    if (process_ == nullptr) return std::nullopt;
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count();
    if (::WaitForSingleObject(process_, static_cast<DWORD>(limit)) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    return code;
  }

  // Everything it wrote, once it has ended, with "\n" for line ends.
  std::string all_output() {
    (void)exit_code();
    std::string text = read_output();
    std::erase(text, '\r');
    return text;
  }

 private:
  std::string read_output() const {
    std::ifstream in(output_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  HANDLE process_ = nullptr;
  fs::path output_;
  std::size_t read_ = 0;
};

// The first copy's message window, once it is there.
HWND wait_for_window(const std::string& identifier) {
  const std::wstring name = utf16::from_utf8(identifier);
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    if (HWND window = ::FindWindowW((name + L"-sic").c_str(), (name + L"-siw").c_str())) {
      return window;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return nullptr;
}

json::Value launch_line(const std::string& cwd, const std::vector<std::string>& arguments) {
  return {{"cwd", cwd}, {"args", arguments}};
}

std::optional<json::Value> parsed(const std::optional<std::string>& line) {
  if (!line) return std::nullopt;
  auto value = json::parse(*line);
  if (!value) return json::Value(*line);  // shown as it came in a failure
  return *value;
}

class TempDir {
 public:
  explicit TempDir(const std::wstring& name) {
    path_ = fs::temp_directory_path() / (name + L" " + std::to_wstring(::GetCurrentProcessId()));
    fs::create_directories(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(SingleInstanceWin32, ASecondCopyHandsItsLaunchToTheFirstAndEnds) {
  const std::string identifier = unique_identifier();
  Probe first({}, identifier);
  ASSERT_NE(wait_for_window(identifier), nullptr) << first.all_output();

  // "|" and non-ASCII text arrive unchanged, an empty argument as an empty element.
  const TempDir cwd(L"zentik wsi grüße €");
  const std::vector<std::string> arguments = {
      "com.zentik.desktop://auth/callback?state=x|y#token=ü", "a|b", "", "grüße € 😀", "with space"};
  Probe second(arguments, identifier, 1, cwd.path());
  EXPECT_EQ(second.exit_code(), 0u);
  EXPECT_EQ(second.all_output(), "");

  std::vector<std::string> elements = {utf16::to_utf8(probe_path().native())};
  elements.insert(elements.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(parsed(first.next_line()), launch_line(utf16::to_utf8(cwd.path().native()), elements));
  EXPECT_EQ(first.exit_code(), 0u);
}

TEST(SingleInstanceWin32, TheFirstCopyReadsBothFormsAndIgnoresOtherTags) {
  const struct {
    ULONG_PTR tag;
    std::string payload;
    std::optional<json::Value> line;
  } cases[] = {
      {1544, "dir\0prog"s, std::nullopt},
      // The Linux form, with an activation token first, is no form of Windows'.
      {kForwardWithTokenTag, "token\0C:\\\0C:\\zentik.exe"s, std::nullopt},
      {(ULONG_PTR{1} << 32) | kForwardTag, "dir\0prog"s, std::nullopt},
      {kLegacyForwardTag, "C:\\Users\\ana|C:\\zentik.exe|a\0more|bytes"s,
       launch_line("C:\\Users\\ana", {"C:\\zentik.exe", "a"})},
      {kForwardTag, "C:\\\0\0x|y"s, launch_line("C:\\", {"", "x|y"})},
  };
  const std::string identifier = unique_identifier();
  Probe first({}, identifier, 2);
  HWND window = wait_for_window(identifier);
  ASSERT_NE(window, nullptr) << first.all_output();

  for (const auto& c : cases) {
    std::string payload = c.payload;
    COPYDATASTRUCT data{c.tag, static_cast<DWORD>(payload.size()), payload.data()};
    DWORD_PTR answer = 0;
    ASSERT_NE(::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                    SMTO_NORMAL, 60000, &answer),
              0);
    EXPECT_EQ(answer, 1u) << c.tag;
    // An ignored message prints nothing, so the next line is the next case's.
    if (c.line) {
      EXPECT_EQ(parsed(first.next_line()), c.line) << c.tag;
    }
  }
  EXPECT_EQ(first.exit_code(), 0u);
}

TEST(SingleInstanceWin32, ASecondCopyThatFindsNoWindowWarnsAndEnds) {
  const std::string identifier = unique_identifier();
  auto paths = instance_paths(identifier);
  ASSERT_TRUE(paths.has_value());
  // The mutex is held but no window serves it: a first copy that is starting or ending.
  auto claim = claim_instance(*paths);
  ASSERT_TRUE(claim.has_value() && claim->has_value());

  Probe second({"--autostart"}, identifier);
  EXPECT_EQ(second.exit_code(), 0u);
  EXPECT_EQ(second.all_output(),
            "single_instance detected an existing instance mutex, but the target window was not "
            "found within 1000ms\n");
}

TEST(SingleInstanceWin32, OnlyOneClaimUntilItsLockIsReleased) {
  auto paths = instance_paths(unique_identifier());
  ASSERT_TRUE(paths.has_value());
  auto first = claim_instance(*paths);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_TRUE((*first)->holds_lock());

  auto second = claim_instance(*paths);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());

  // The installer hand-off: the next release must be able to start as a first copy.
  (*first)->release_lock();
  EXPECT_FALSE((*first)->holds_lock());
  auto third = claim_instance(*paths);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value());
}

// The installer did not start: the program takes the mutex back, and a later launch is again a
// second copy; a copy that took the mutex in between keeps it.
TEST(SingleInstanceWin32, AFailedHandOffTakesTheLockBack) {
  auto paths = instance_paths(unique_identifier());
  ASSERT_TRUE(paths.has_value());
  auto first = claim_instance(*paths);
  ASSERT_TRUE(first.has_value() && first->has_value());

  (*first)->release_lock();
  ASSERT_TRUE((*first)->take_lock_back().has_value());
  EXPECT_TRUE((*first)->holds_lock());
  auto later = claim_instance(*paths);
  ASSERT_TRUE(later.has_value());
  EXPECT_FALSE(later->has_value());

  (*first)->release_lock();
  auto other = claim_instance(*paths);
  ASSERT_TRUE(other.has_value() && other->has_value());
  EXPECT_FALSE((*first)->take_lock_back().has_value());
  EXPECT_FALSE((*first)->holds_lock());
}

}  // namespace
}  // namespace zentik::desktop
