// Start at login on freedesktop.org desktops: the autostart entries in a machine folder and a
// user folder of the test's own, with the machine's refusing where the test needs it to.
#include "desktop/login_start.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "desktop/login_start_linux.hpp"
#include "tests/support/temp_dir.hpp"

namespace zentik::desktop {
namespace {

namespace fs = std::filesystem;

// The space in the folder name means the Exec line has to quote the path. kEntry spells out the
// same path, so the two must change together.
constexpr std::string_view kProgram = "/opt/Zentik Desktop/zentik";

using ::zentik::test_support::TempDir;

// A file that cannot be opened reads as an empty string instead of throwing, so a missing entry
// shows up as a failed comparison with kEntry.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the parent folders first, since the fixture creates none, and replaces whatever the file
// held. The stream is a temporary, so the text is flushed and closed before the function returns.
void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Compared byte for byte with the files the store writes, so key order and the final newline
// count. There is a single group, so a line that a test appends still belongs to [Desktop Entry].
const std::string kEntry =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Zentik\n"
    "Exec=\"/opt/Zentik Desktop/zentik\" --autostart\n";

// Sysfs refuses to make folders even for root, the way /etc/xdg refuses an ordinary user.
const fs::path kRefusingFolder = "/sys/zentik-test-autostart";

// Tries to make the folder and looks at why that failed. A folder that exists or gets made leaves
// the code at zero and yields false, and so does another failure such as ENOENT.
bool folder_is_refused(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return ec.value() == EACCES || ec.value() == EPERM || ec.value() == EROFS;
}

// Googletest builds a new fixture for each test, so entries left by one test cannot reach the
// next. The tests treat the files as the whole state, which is why some make a fresh entry() for
// each call.
class LoginStart : public testing::Test {
 protected:
  // Only computes a path. The fixture makes none of these folders up front, which lets
  // DisableWhenNothingIsRegistered check that disabling makes none either.
  fs::path machine_dir() const { return dir_.path() / "etc/xdg/autostart"; }
  fs::path user_dir() const { return dir_.path() / "config/autostart"; }
  fs::path machine_file() const { return machine_dir() / "Zentik.desktop"; }
  fs::path user_file() const { return user_dir() / "Zentik.desktop"; }

  // Whatever machine folder is passed, the user folder stays inside the temporary one, so a
  // fallback never touches the real configuration. The program_path callback supplies kProgram,
  // which keeps the expected Exec line independent of where the test program lives.
  std::unique_ptr<XdgAutostartStore> store(fs::path machine) const {
    return std::make_unique<XdgAutostartStore>(
        AutostartFolders{std::move(machine), user_dir()},
        XdgAutostartOptions{.entry_name = "Zentik",
                            .arguments = {"--autostart"},
                            .program_path = [] { return Result<std::string>(kProgram); }});
  }
  LoginStartEntry entry() const { return LoginStartEntry(store(machine_dir())); }
  // As an ordinary user meets the machine's folder.
  LoginStartEntry unprivileged_entry() const { return LoginStartEntry(store(kRefusingFolder)); }
  void require_refusing_folder() const {
    if (!folder_is_refused(kRefusingFolder)) {
      GTEST_SKIP() << kRefusingFolder << " does not refuse new folders here";
    }
  }

  TempDir dir_;
};

TEST_F(LoginStart, FreshUserWhereTheMachineFolderIsRefused) {
  require_refusing_folder();
  auto login = unprivileged_entry();
  EXPECT_FALSE(login.is_enabled().value());
  // With the machine's folder refused, enable turns to the user's folder and still reports
  // success.
  ASSERT_TRUE(login.enable().has_value());
  EXPECT_EQ(read_text(user_file()), kEntry);
  EXPECT_EQ(fs::status(user_file()).permissions(), fs::perms(0644));
  EXPECT_TRUE(login.is_enabled().value());

  ASSERT_TRUE(login.disable().has_value());
  EXPECT_FALSE(fs::exists(user_file()));
  EXPECT_FALSE(login.is_enabled().value());
}

TEST_F(LoginStart, MachineWideWhereAllowed) {
  auto login = entry();
  EXPECT_FALSE(login.is_enabled().value());
  // The machine's folder comes first: here it can be written, so one entry there is enough and no
  // user copy is made.
  ASSERT_TRUE(login.enable().has_value());
  EXPECT_EQ(read_text(machine_file()), kEntry);
  // Every user's session reads it.
  EXPECT_EQ(fs::status(machine_file()).permissions(), fs::perms(0644));
  EXPECT_FALSE(fs::exists(user_file()));
  EXPECT_TRUE(login.is_enabled().value());

  ASSERT_TRUE(login.disable().has_value());
  EXPECT_FALSE(fs::exists(machine_file()));
  EXPECT_FALSE(login.is_enabled().value());
}

TEST_F(LoginStart, ThePathWithSpacesReachesTheLauncherWhole) {
  ASSERT_TRUE(entry().enable().has_value());
  // As the session's launcher reads the entry.
  GKeyFile* file = g_key_file_new();
  // The entry is decoded in two steps: the key file parser undoes its own escapes, then the shell
  // rules split the value into arguments. The quoting has to survive both.
  ASSERT_TRUE(g_key_file_load_from_file(file, machine_file().c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  // The string returned for Exec is a separate allocation, so the key file can go before it is
  // used.
  g_key_file_free(file);
  ASSERT_NE(exec, nullptr);
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
  g_free(exec);
  // Without the quotes the value would split into three: /opt/Zentik, Desktop/zentik and
  // --autostart.
  ASSERT_EQ(argc, 2);
  EXPECT_EQ(argv[0], kProgram);
  EXPECT_STREQ(argv[1], "--autostart");
  g_strfreev(argv);
}

struct SwitchedOffCase {
  const char* name;
  std::string switch_line;  // what the desktop's settings wrote into the user's copy
  std::string switched_on;  // the same line after enable
};

class SwitchedOffByTheUser : public LoginStart,
                             public testing::WithParamInterface<SwitchedOffCase> {};

TEST_P(SwitchedOffByTheUser, OverridesTheMachineEntryUntilEnabledAgain) {
  auto login = entry();
  ASSERT_TRUE(login.enable().has_value());
  // The switch line sits between two other lines, so a rewrite that moved it to the end, or
  // dropped the comment or the unknown key, would fail the comparison below.
  const std::string user_copy = "# copied by the settings panel\n" + kEntry + "Comment=mine\n" +
                                GetParam().switch_line + "\n" + "X-Mine=1\n";
  write_text(user_file(), user_copy);
  EXPECT_FALSE(login.is_enabled().value());

  // The machine's entry is still in place, so enabling only has to flip the switch in the user's
  // copy. For example, X-GNOME-Autostart-enabled=0 becomes X-GNOME-Autostart-enabled=true on the
  // same line.
  ASSERT_TRUE(login.enable().has_value());
  EXPECT_TRUE(login.is_enabled().value());
  // Only the switch changed; the user's copy is otherwise as they left it.
  EXPECT_EQ(read_text(user_file()), "# copied by the settings panel\n" + kEntry + "Comment=mine\n" +
                                        GetParam().switched_on + "\n" + "X-Mine=1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchedOffByTheUser,
    testing::Values(SwitchedOffCase{"Hidden", "Hidden=true", "Hidden=false"},
                    SwitchedOffCase{"GnomeSwitch", "X-GNOME-Autostart-enabled=false",
                                    "X-GNOME-Autostart-enabled=true"},
                    SwitchedOffCase{"GnomeSwitchAsNumber", "X-GNOME-Autostart-enabled=0",
                                    "X-GNOME-Autostart-enabled=true"}),
    [](const testing::TestParamInfo<SwitchedOffCase>& row) { return row.param.name; });

TEST_F(LoginStart, NotSwitchedOffByOtherValues) {
  auto login = entry();
  // Only a recognised false or true switches an entry off: "Hidden=yes" is no desktop entry
  // boolean, and NoDisplay concerns menus. Each pass overwrites the file, so the lines are tried
  // one at a time.
  for (const char* line : {"Hidden=false", "X-GNOME-Autostart-enabled=true", "Hidden=yes",
                           "X-GNOME-Autostart-enabled=", "NoDisplay=true"}) {
    write_text(user_file(), kEntry + line + "\n");
    EXPECT_TRUE(login.is_enabled().value()) << line;
  }
}

TEST_F(LoginStart, UserCopySwitchedOffIsReplacedWhenTheMachineFolderIsRefused) {
  require_refusing_folder();
  auto login = unprivileged_entry();
  write_text(user_file(), kEntry + "X-GNOME-Autostart-enabled=false\n");
  EXPECT_FALSE(login.is_enabled().value());
  ASSERT_TRUE(login.enable().has_value());
  // Unlike the copy that overrides a machine entry, this one is rewritten whole: the switch line
  // is gone, not turned to true.
  EXPECT_EQ(read_text(user_file()), kEntry);
  EXPECT_TRUE(login.is_enabled().value());
}

TEST_F(LoginStart, DisableWhenNothingIsRegistered) {
  // Having nothing to remove counts as success.
  ASSERT_TRUE(entry().disable().has_value());
  EXPECT_FALSE(entry().is_enabled().value());
  EXPECT_FALSE(fs::exists(dir_.path() / "etc"));
  EXPECT_FALSE(fs::exists(dir_.path() / "config"));
}

TEST_F(LoginStart, DisableRemovesTheMachineAndTheUserEntries) {
  write_text(machine_file(), kEntry);
  write_text(user_file(), kEntry);
  auto login = entry();
  // Both files have to go, since either one alone would still start the program at login.
  ASSERT_TRUE(login.disable().has_value());
  EXPECT_FALSE(fs::exists(machine_file()));
  EXPECT_FALSE(fs::exists(user_file()));
  EXPECT_FALSE(login.is_enabled().value());
}

TEST_F(LoginStart, IsEnabledReadsTheFilesEveryTime) {
  auto login = entry();
  ASSERT_TRUE(login.enable().has_value());
  EXPECT_TRUE(login.is_enabled().value());
  // The file is changed behind the same login object, so an answer remembered from enable would be
  // wrong here.
  fs::remove(machine_file());
  EXPECT_FALSE(login.is_enabled().value());
  write_text(user_file(), kEntry);
  EXPECT_TRUE(login.is_enabled().value());
}

TEST_F(LoginStart, AnotherFailureOfTheMachineFolderIsReturned) {
  // /proc has no room for new folders: ENOENT, which is not a refusal of permission.
  LoginStartEntry login(store("/proc/zentik-test-none/autostart"));
  // Only a refusal of permission leads to the user's folder. Any other failure comes back to the
  // caller, and no user entry is written to hide it.
  auto enabled = login.enable();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_NE(enabled.error().message.find("/proc/zentik-test-none"), std::string::npos)
      << enabled.error().message;
  EXPECT_FALSE(fs::exists(user_file()));
}

TEST_F(LoginStart, AnUnreadableEntryIsAnError) {
  fs::create_directories(user_file());  // a folder in the entry's place
  auto enabled = entry().is_enabled();
  // An error and "not enabled" are different answers: a read that fails must not pass for false.
  ASSERT_FALSE(enabled.has_value());
  EXPECT_NE(enabled.error().message.find("Zentik.desktop"), std::string::npos);
}

// The real machine folder, except that it refuses to change, as /etc/xdg/autostart does for
// an ordinary user. Sysfs cannot hold a file to refuse to remove, so this one case needs a
// stand-in.
class ReadOnlyMachineStore final : public AutostartStore {
 public:
  // Takes ownership of the real store. Reads and changes under the user root pass through to it,
  // so the test still works on actual files.
  explicit ReadOnlyMachineStore(std::unique_ptr<AutostartStore> real) : real_(std::move(real)) {}
  StoreResult<void> write(AutostartRoot root) override {
    if (root == AutostartRoot::machine) return refused();
    return real_->write(root);
  }
  StoreResult<void> remove(AutostartRoot root) override {
    if (root == AutostartRoot::machine) return refused();
    return real_->remove(root);
  }
  StoreResult<std::optional<AutostartCopy>> read(AutostartRoot root) override {
    return real_->read(root);
  }
  StoreResult<void> set_switched_off(AutostartRoot root, bool off) override {
    if (root == AutostartRoot::machine) return refused();
    return real_->set_switched_off(root, off);
  }
  bool user_copy_stops_machine_entry() const override {
    return real_->user_copy_stops_machine_entry();
  }

 private:
  // Shared by the three calls that change something. They return before reaching the real store,
  // so the machine's file stays as it was.
  static std::unexpected<StoreError> refused() {
    return std::unexpected(StoreError{Error{"Permission denied"}, true});
  }
  std::unique_ptr<AutostartStore> real_;
};

TEST_F(LoginStart, AMachineEntryThatCannotBeRemovedIsSwitchedOffForTheUser) {
  write_text(machine_file(), kEntry);
  LoginStartEntry login(std::make_unique<ReadOnlyMachineStore>(store(machine_dir())));
  EXPECT_TRUE(login.is_enabled().value());

  // Removal is refused, so disable writes a user copy that hides the machine's entry. The copy is
  // the entry's text with Hidden=true added at the end.
  ASSERT_TRUE(login.disable().has_value());
  EXPECT_FALSE(login.is_enabled().value());
  EXPECT_EQ(read_text(machine_file()), kEntry);
  EXPECT_EQ(read_text(user_file()), kEntry + "Hidden=true\n");

  // Enabling again puts the user's own entry in place of the switched-off copy.
  ASSERT_TRUE(login.enable().has_value());
  EXPECT_TRUE(login.is_enabled().value());
  EXPECT_EQ(read_text(user_file()), kEntry);
}

TEST_F(LoginStart, TheFoldersFollowTheBaseDirectoryRules) {
  // Copied into strings because the setenv calls below may invalidate the pointers getenv
  // returned.
  const auto saved_home = std::getenv("XDG_CONFIG_HOME")
                              ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME"))
                              : std::nullopt;
  const auto saved_dirs = std::getenv("XDG_CONFIG_DIRS")
                              ? std::optional<std::string>(std::getenv("XDG_CONFIG_DIRS"))
                              : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", "/home/u/cfg", 1);
  ::setenv("XDG_CONFIG_DIRS", "relative/ignored:/etc/xdg/xdg-test:/etc/xdg", 1);
  // The relative entry is skipped and the first absolute one wins, so the machine folder is
  // /etc/xdg/xdg-test with autostart added, not the later /etc/xdg.
  auto folders = autostart_folders();
  ::setenv("XDG_CONFIG_DIRS", "", 1);
  auto defaults = autostart_folders();
  // Restored before the first assertion, because a failed ASSERT returns at once and would leave
  // the changed variables to later tests.
  if (saved_home)
    ::setenv("XDG_CONFIG_HOME", saved_home->c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  if (saved_dirs)
    ::setenv("XDG_CONFIG_DIRS", saved_dirs->c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_DIRS");

  ASSERT_TRUE(folders.has_value());
  EXPECT_EQ(folders->machine, "/etc/xdg/xdg-test/autostart");
  EXPECT_EQ(folders->user, "/home/u/cfg/autostart");
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->machine, "/etc/xdg/autostart");
}

}  // namespace
}  // namespace zentik::desktop
