// The Windows hand-off for real: the installer is started through ShellExecuteW. The installer is
// a recorder program (installer_recorder.cpp) handed over as the package itself; it writes down
// the command line it got, and the arguments Windows splits it into.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utf16_win32.hpp"
#include "src/updater/handoff.hpp"
#include "src/updater/installer_command_line.hpp"
#include "tests/wine/temp_dir_win32.hpp"

namespace zentik::updater {
namespace {

namespace fs = std::filesystem;
using wine_test::TempDir;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string utf8(const fs::path& path) {
  return utf16::to_utf8(path.native());
}

struct Record {
  std::string command_line;
  std::vector<std::string> arguments;  // without the program's own path
};

// The recorder runs on its own; this waits for its record, long enough for a slow Wine start.
std::optional<Record> wait_for_record(const fs::path& program) {
  const fs::path file = program.native() + L".record";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Every record ends with a NUL; a file that cannot be read yet reads as empty.
  std::string text;
  while ((text = read_bytes(file)).empty() || text.back() != '\0') {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Record record;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\0', begin)) != std::string::npos; begin = end + 1) {
    std::string piece = text.substr(begin, end - begin);
    if (begin == 0) {
      record.command_line = std::move(piece);
    } else {
      record.arguments.push_back(std::move(piece));
    }
  }
  return record;
}

class ShellHandoff : public testing::Test {
 protected:
  void SetUp() override {
    recorder = read_bytes(ZENTIK_INSTALLER_RECORDER);
    ASSERT_TRUE(recorder.starts_with("MZ")) << ZENTIK_INSTALLER_RECORDER;
    environment =
        system_handoff_environment("Zentik", [this] { events.emplace_back("before exit"); });
    environment.temp_dir = temp.path();
    environment.exit_process = [this] { events.emplace_back("exit 0"); };
  }

  Result<void> hand_off_recorder(std::vector<std::string> program_args) {
    AvailableUpdate update;
    update.version = "1.4.0";
    update.installer.program_args = std::move(program_args);
    return hand_off(update,
                    {reinterpret_cast<const std::uint8_t*>(recorder.data()), recorder.size()},
                    environment);
  }

  fs::path only_dir() const {
    std::vector<fs::path> dirs(fs::directory_iterator(environment.temp_dir), {});
    EXPECT_EQ(dirs.size(), 1u);
    return dirs.empty() ? fs::path() : dirs.front();
  }

  TempDir temp;
  std::string recorder;
  HandoffEnvironment environment;
  std::vector<std::string> events;
};

TEST_F(ShellHandoff, StartsTheSetupProgramWithTheCommandLineItIsMeantToGet) {
  const struct {
    std::vector<std::string> program_args;
    std::string parameters;
  } cases[] = {
      {{}, "/P /UPDATE /R /ARGS"},
      {{"--autostart"}, "/P /UPDATE /R /ARGS --autostart"},
      {{"two words", "say \"hi\"", "", "C:\\dir with space\\", "a\\\\b"},
       R"(/P /UPDATE /R /ARGS "two words" "say \"hi\"" "" "C:\dir with space\\" a\\b)"},
      {{"caf\xC3\xA9 \xE2\x82\xAC"}, "/P /UPDATE /R /ARGS \"caf\xC3\xA9 \xE2\x82\xAC\""},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    events.clear();
    // A folder for each round: the last round's installer may still be on its way out.
    environment.temp_dir = temp.path() / std::to_wstring(++round);
    fs::create_directory(environment.temp_dir);
    ASSERT_TRUE(hand_off_recorder(c.program_args));
    EXPECT_EQ(events, (std::vector<std::string>{"before exit", "exit 0"}));

    const fs::path dir = only_dir();
    EXPECT_TRUE(std::regex_match(utf8(dir.filename()),
                                 std::regex("Zentik-1\\.4\\.0-updater-[A-Za-z0-9]{6}")))
        << utf8(dir);
    const fs::path installer = dir / L"Zentik-1.4.0-installer.exe";
    const auto record = wait_for_record(installer);
    ASSERT_TRUE(record) << "the installer did not run: " << utf8(installer);
    EXPECT_TRUE(record->command_line.ends_with(" " + c.parameters)) << record->command_line;
    std::vector<std::string> expected = {"/P", "/UPDATE", "/R", "/ARGS"};
    expected.insert(expected.end(), c.program_args.begin(), c.program_args.end());
    EXPECT_EQ(record->arguments, expected);
  }
}

// The real thing from start to end: the program hands over and is gone at once, with status 0
// and without running its exit handlers, while the installer it started runs on.
TEST_F(ShellHandoff, EndsTheProgramOnceTheInstallerRuns) {
  const fs::path package = temp.path() / L"package.bin";
  std::ofstream(package, std::ios::binary) << recorder;
  const fs::path handoff_dir = temp.path() / L"handoff";
  fs::create_directory(handoff_dir);
  std::string command_line;
  for (const auto& argument : {std::string(ZENTIK_HANDOFF_PROBE), utf8(handoff_dir), utf8(package),
                               std::string("--autostart")}) {
    command_line += (command_line.empty() ? "" : " ") + quote_windows_argument(argument);
  }
  std::wstring wide_line = utf16::from_utf8(command_line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, wide_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
      << command_line;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);

  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(fs::exists(handoff_dir / L"before-exit"));
  EXPECT_FALSE(fs::exists(handoff_dir / L"exit-handler"));
  fs::path installer;
  for (const auto& entry : fs::directory_iterator(handoff_dir)) {
    if (entry.is_directory()) installer = entry.path() / L"Zentik-1.4.0-installer.exe";
  }
  const auto record = wait_for_record(installer);
  ASSERT_TRUE(record) << "the installer did not run: " << utf8(installer);
  EXPECT_EQ(record->arguments,
            (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--autostart"}));
}

// The system's own text for an error code, as the user is meant to read it.
std::string system_text(DWORD code) {
  wchar_t buffer[512];
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  std::string text = utf16::to_utf8({buffer, length});
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Results of 32 and below become the messages that follow the caller's prefix.
TEST_F(ShellHandoff, AFailedStartGivesTheShellsReason) {
  std::ofstream(temp.path() / "notes.zentik-unknown") << "no program opens this";
  const struct {
    fs::path file;
    std::string message;
  } cases[] = {
      {temp.path() / "missing.exe", system_text(ERROR_FILE_NOT_FOUND)},
      {temp.path() / "notes.zentik-unknown", "no application is associated with the installer"},
  };
  const auto starter = system_starter();
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.file));
    ASSERT_FALSE(c.message.empty());
    auto started = starter->start({.file = c.file, .arguments = {}, .parameters = "/P /UPDATE"});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, c.message);
  }
}

// A damaged setup program: the shell refuses it, the clean-up has run, nothing exits, and the
// installer file stays.
TEST_F(ShellHandoff, ABrokenSetupProgramIsNotStartedAndTheProgramGoesOn) {
  recorder = "MZ but not a program";
  auto handed = hand_off_recorder({"--autostart"});
  ASSERT_FALSE(handed);
  EXPECT_EQ(handed.error().message, system_text(ERROR_BAD_FORMAT));
  EXPECT_EQ(events, (std::vector<std::string>{"before exit"}));
  EXPECT_EQ(read_bytes(only_dir() / L"Zentik-1.4.0-installer.exe"), recorder);
}

// msiexec is the one in the system directory the environment names, never one found on the path
// first; without SYSTEMROOT the shell's own search is all there is.
TEST(MsiexecPath, ComesFromSystemRoot) {
  const auto environment = system_handoff_environment("Zentik", {});
  ASSERT_TRUE(environment.system_root);
  const auto launch =
      windows_installer_launch("C:\\t\\Zentik-1.4.0-installer.msi", {}, environment.system_root);
  EXPECT_EQ(utf8(launch.file), *environment.system_root + "\\System32\\msiexec.exe");
  EXPECT_TRUE(fs::is_regular_file(launch.file)) << utf8(launch.file);
  EXPECT_EQ(launch.parameters,
            "/i C:\\t\\Zentik-1.4.0-installer.msi /passive /promptrestart AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"\"");

  const std::wstring system_root = utf16::from_utf8(*environment.system_root);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"SYSTEMROOT", nullptr));
  const auto without = system_handoff_environment("Zentik", {});
  ::SetEnvironmentVariableW(L"SYSTEMROOT", system_root.c_str());
  EXPECT_FALSE(without.system_root);
  EXPECT_EQ(windows_installer_launch("C:\\t\\p.msi", {}, without.system_root).file, "msiexec.exe");
}

// The installer goes only into the user's temporary directory. When the folder TMP and TEMP name
// is gone, the hand-off fails and says why, and writes nothing into the working directory.
TEST(TemporaryDirectory, WithoutOneTheHandOffFailsAndWritesNothingElsewhere) {
  TempDir work;
  const auto saved = [](const wchar_t* name) {
    std::wstring value(32767, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
  };
  const std::wstring tmp = saved(L"TMP");
  const std::wstring temp = saved(L"TEMP");
  const fs::path cwd = fs::current_path();
  const std::wstring gone = (work.path() / L"gone").wstring();
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", gone.c_str()));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TEMP", gone.c_str()));
  fs::current_path(work.path());
  const auto environment = system_handoff_environment("Zentik", {});
  AvailableUpdate update;
  update.version = "1.4.0";
  const std::string package = "MZ setup program";
  const auto handed = hand_off(
      update, {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()}, environment);
  fs::current_path(cwd);
  ::SetEnvironmentVariableW(L"TMP", tmp.empty() ? nullptr : tmp.c_str());
  ::SetEnvironmentVariableW(L"TEMP", temp.empty() ? nullptr : temp.c_str());

  EXPECT_TRUE(environment.temp_dir.empty()) << environment.temp_dir.string();
  ASSERT_FALSE(handed);
  EXPECT_TRUE(handed.error().message.starts_with(
      "could not find the temporary directory for the installer: "))
      << handed.error().message;
  EXPECT_TRUE(fs::is_empty(work.path()));
}

}  // namespace
}  // namespace zentik::updater
