/*
 * Checks how a url scheme is registered, looked up and removed in the Windows registry, and how
 * the running program's path is found. The registry tests work on one real class key, under both
 * the user's and the machine's root, so they must not run at the same time as each other.
 * Registration is checked by exporting the key and comparing lines; lookup goes the other way,
 * with values placed by direct registry calls before the registrar is asked. The last two tests
 * look at program paths alone.
 */
#include "desktop/link_scheme_win32.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf16_win32.hpp"
#include "desktop/win32/program_path.hpp"
#include "reg_export.hpp"

namespace zentik::desktop {
namespace {

using testing::reg_delete_tree;
using testing::reg_export;
using testing::reg_quoted;

constexpr char kScheme[] = "com.zentik.desktop";
// Must end in the same name as `kScheme`; the export calls below spell the path out once more, so
// a change has to reach all of them.
const std::wstring kClassKey = L"Software\\Classes\\com.zentik.desktop";

// Asks Windows directly instead of going through the code under test, so the expected values do
// not depend on it. The returned length leaves out the closing NUL.
std::string this_program() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return utf16::to_utf8({path, length});
}

// Compares whole lines, so a value with anything added before or after the expected text does not
// match.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::ranges::find(lines, line) != lines.end();
}

class LinkSchemeWin32 : public ::testing::Test {
 protected:
  // Cleaning before each test removes what an aborted run left behind; cleaning after it keeps the
  // test program from staying registered as the scheme's handler.
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  static void clean() {
    reg_delete_tree(HKEY_CURRENT_USER, kClassKey);
    reg_delete_tree(HKEY_LOCAL_MACHINE, kClassKey);
  }
};

// The four per-user values, as reg.exe reads them, name the running test program; nothing goes
// to the machine's classes.
TEST_F(LinkSchemeWin32, RegistersTheFourUserValuesForTheRunningProgram) {
  const auto registrar = make_user_scheme_registrar("Zentik", kScheme);
  ASSERT_TRUE(registrar->register_scheme(kScheme).has_value());

  const std::string program = this_program();
  const auto lines = reg_export("HKCU\\Software\\Classes\\com.zentik.desktop", "scheme");
  const std::string root = "[HKEY_CURRENT_USER\\Software\\Classes\\com.zentik.desktop";
  // Lines in the form of a .reg export, where "@" is a key's default value. The icon is the
  // program's first, hence ",0". The command quotes the program, so that a path with spaces stays
  // one argument, and also "%1", which Windows replaces with the opened link.
  const std::vector<std::string> expected = {
      root + "]",
      "@=\"URL:com.zentik.desktop protocol\"",
      "\"URL Protocol\"=\"\"",
      root + "\\DefaultIcon]",
      "@=" + reg_quoted(program + ",0"),
      root + "\\shell\\open\\command]",
      "@=" + reg_quoted("\"" + program + "\" \"%1\""),
  };
  for (const std::string& line : expected) EXPECT_TRUE(contains(lines, line)) << line;
  EXPECT_TRUE(reg_export("HKLM\\Software\\Classes\\com.zentik.desktop", "scheme-machine").empty());
}

// Every start writes where the program file now is, over what an earlier start left.
TEST_F(LinkSchemeWin32, EachRegistrationNamesTheProgramWhereItNowIs) {
  // There is no clean-up between the two rounds, so the second registration has to overwrite the
  // first. Its path contains spaces.
  for (const std::wstring program :
       {L"C:\\Zentik\\zentik.exe", L"C:\\Program Files\\Zentik Desktop\\zentik.exe"}) {
    ClassesSchemeRegistrar registrar(
        {.identifier = kScheme, .program_path = [&] { return Result<std::wstring>(program); }});
    ASSERT_TRUE(registrar.register_scheme(kScheme).has_value());
    const auto lines = reg_export("HKCU\\Software\\Classes\\com.zentik.desktop", "moved");
    const std::string path = utf16::to_utf8(program);
    EXPECT_TRUE(contains(lines, "@=" + reg_quoted(path + ",0"))) << path;
    EXPECT_TRUE(contains(lines, "@=" + reg_quoted("\"" + path + "\" \"%1\""))) << path;
  }
}

// Wine's HKEY_CLASSES_ROOT shows only the machine's classes, not the user's merged in as
// Windows does, so the command is placed where is_registered reads it on Wine: under
// HKEY_LOCAL_MACHINE\Software\Classes.
TEST_F(LinkSchemeWin32, IsRegisteredComparesTheOpenCommandSeenThroughClassesRoot) {
  const std::wstring program = L"C:\\Program Files\\Zentik\\zentik.exe";
  ClassesSchemeRegistrar registrar(
      {.identifier = kScheme, .program_path = [&] { return Result<std::wstring>(program); }});
  const std::wstring command_key = kClassKey + L"\\shell\\open\\command";
  // Has to be the command exactly as `register_scheme` writes it, quotes included, since that is
  // what the lookup compares with.
  const std::wstring ours = L"\"" + program + L"\" \"%1\"";
  const std::wstring other = L"\"C:\\Other\\other.exe\" \"%1\"";
  const DWORD number = 7;

  struct Case {
    const char* name;
    DWORD type;  // REG_NONE: no command key at all
    const void* data;
    DWORD size;
    std::optional<bool> expected;  // nullopt: an error
  };
  // A missing command key is a plain "no", while a key whose default value is absent or not text
  // is an error. Sizes are in bytes and include the closing NUL: `other` has 25 characters, so (25
  // + 1) * 2 = 52.
  const Case cases[] = {
      {"no command key", REG_NONE, nullptr, 0, false},
      {"this program", REG_SZ, ours.c_str(), DWORD((ours.size() + 1) * 2), true},
      {"another program", REG_SZ, other.c_str(), DWORD((other.size() + 1) * 2), false},
      {"not text", REG_DWORD, &number, sizeof number, std::nullopt},
      {"no default value", REG_BINARY, nullptr, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    // Without this, the value of the case before would still be there and decide the next one.
    clean();
    // REG_BINARY serves as a marker here and is not written: the key is created and closed again
    // without a default value.
    if (c.type == REG_BINARY) {
      HKEY key = nullptr;
      ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, command_key.c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                ERROR_SUCCESS);
      ::RegCloseKey(key);
    } else if (c.type != REG_NONE) {
      // Creates the missing keys along the path; the null value name means the default value.
      ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, command_key.c_str(), nullptr, c.type, c.data,
                                  c.size),
                ERROR_SUCCESS);
    }
    const auto registered = registrar.is_registered(kScheme);
    if (c.expected) {
      ASSERT_TRUE(registered.has_value()) << c.name << ": " << registered.error().message;
      EXPECT_EQ(*registered, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(registered.has_value()) << c.name;
      EXPECT_NE(registered.error().message.find("HKEY_CLASSES_ROOT\\com.zentik.desktop"),
                std::string::npos)
          << registered.error().message;
    }
  }
}

// The machine's class key goes first, then the user's; with neither there it is done.
TEST_F(LinkSchemeWin32, UnregisterRemovesTheMachineAndTheUserClass) {
  const auto registrar = make_user_scheme_registrar("Zentik", kScheme);
  ASSERT_TRUE(registrar->register_scheme(kScheme).has_value());
  const std::wstring description = L"URL:com.zentik.desktop protocol";
  // Gives the machine's class a subkey, creating the class key along the way, so the removal has
  // to take a whole tree and not just an empty key. The text of the value does not matter.
  ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, (kClassKey + L"\\DefaultIcon").c_str(), nullptr,
                              REG_SZ, description.c_str(), DWORD((description.size() + 1) * 2)),
            ERROR_SUCCESS);

  // The second round finds nothing left to remove and must still succeed.
  for (int round = 0; round < 2; ++round) {
    const auto removed = registrar->unregister(kScheme);
    ASSERT_TRUE(removed.has_value()) << round << ": " << removed.error().message;
    EXPECT_TRUE(reg_export("HKCU\\Software\\Classes\\com.zentik.desktop", "gone-user").empty());
    EXPECT_TRUE(reg_export("HKLM\\Software\\Classes\\com.zentik.desktop", "gone-machine").empty());
  }
}

TEST(WindowsProgramPath, DropsTheVerbatimPrefixOfOrdinaryPathsOnly) {
  struct Case {
    std::wstring_view path;
    std::wstring_view expected;
  };
  // The plain prefix is dropped, and its UNC form turns back into two leading backslashes. The
  // last case has no backslash after the drive: shortened to "C:", it would mean the current
  // directory on that drive, so it stays whole.
  const Case cases[] = {
      {L"\\\\?\\C:\\Program Files\\Zentik\\zentik.exe", L"C:\\Program Files\\Zentik\\zentik.exe"},
      {L"\\\\?\\UNC\\server\\share\\zentik.exe", L"\\\\server\\share\\zentik.exe"},
      {L"C:\\Zentik\\zentik.exe", L"C:\\Zentik\\zentik.exe"},
      {L"\\\\server\\share\\zentik.exe", L"\\\\server\\share\\zentik.exe"},
      // No ordinary form: kept whole.
      {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-000000000000}\\zentik.exe",
       L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-000000000000}\\zentik.exe"},
      {L"\\\\?\\C:", L"\\\\?\\C:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win32::without_verbatim_prefix(c.path), c.expected) << utf16::to_utf8(c.path);
  }
}

TEST(WindowsProgramPath, IsTheRunningProgramFile) {
  const auto path = win32::running_program_path();
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(utf16::to_utf8(*path), this_program());
  // The name of this test's own executable; renaming the build target means changing it here.
  EXPECT_TRUE(path->ends_with(L"unit_desktop_system_win32.exe"));
}

}  // namespace
}  // namespace zentik::desktop
