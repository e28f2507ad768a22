#include "desktop/login_start_win32.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "reg_export.hpp"

namespace zentik::desktop {
namespace {

using testing::reg_export;

constexpr wchar_t kEntry[] = L"Zentik";
constexpr wchar_t kProgram[] = L"C:\\Program Files\\Zentik\\zentik.exe";
constexpr char kRunValue[] = R"("Zentik"="\"C:\\Program Files\\Zentik\\zentik.exe\" --autostart")";
constexpr char kApprovedValue[] = "\"Zentik\"=hex:02,00,00,00,00,00,00,00,00,00,00,00";
const std::wstring kRunKey(detail::kRunKey);
const std::wstring kApprovalKey(detail::kApprovalKey);

// Wine lets anyone write HKEY_LOCAL_MACHINE; this table refuses writes there with
// `machine_refusal`, as Windows does for a program without elevation, and reads pass.
LSTATUS machine_refusal = ERROR_ACCESS_DENIED;
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | WRITE_DAC | DELETE;

LSTATUS refusing_create(HKEY root, const wchar_t* path, REGSAM access, HKEY* key) {
  if (root == HKEY_LOCAL_MACHINE && (access & kWriteRights) != 0) return machine_refusal;
  return win32::system_registry().create_key(root, path, access, key);
}
LSTATUS refusing_open(HKEY root, const wchar_t* path, REGSAM access, HKEY* key) {
  if (root == HKEY_LOCAL_MACHINE && (access & kWriteRights) != 0) return machine_refusal;
  return win32::system_registry().open_key(root, path, access, key);
}
constexpr win32::RegistryAccess kUnelevated{refusing_create, refusing_open};

std::string export_key(bool machine, const std::wstring& path) {
  std::string key = machine ? "HKLM\\" : "HKCU\\";
  for (const wchar_t c : path) key += static_cast<char>(c);
  std::string lines;
  for (const auto& line : reg_export(key, machine ? "machine" : "user")) {
    if (line.starts_with("\"Zentik\"=")) lines += line;
  }
  return lines;  // the entry's value line, or nothing
}

void set_bytes(HKEY root, const std::wstring& key, const std::vector<BYTE>& bytes) {
  ASSERT_EQ(::RegSetKeyValueW(root, key.c_str(), kEntry, REG_BINARY, bytes.data(),
                              static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
}

void set_run(HKEY root) {
  const std::wstring command = L"\"" + std::wstring(kProgram) + L"\" --autostart";
  ASSERT_EQ(::RegSetKeyValueW(root, kRunKey.c_str(), kEntry, REG_SZ, command.c_str(),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

void remove_entry() {
  for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    ::RegDeleteKeyValueW(root, kRunKey.c_str(), kEntry);
    ::RegDeleteKeyValueW(root, kApprovalKey.c_str(), kEntry);
  }
}

class LoginStartWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_refusal = ERROR_ACCESS_DENIED;
    remove_entry();
    // Windows makes the approval keys once its settings have recorded something.
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      HKEY key = nullptr;
      ASSERT_EQ(::RegCreateKeyExW(root, kApprovalKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &key, nullptr),
                ERROR_SUCCESS);
      ::RegCloseKey(key);
    }
  }
  void TearDown() override { remove_entry(); }

  static LoginStartEntry entry(const win32::RegistryAccess& registry) {
    return LoginStartEntry(std::make_unique<RunKeyAutostartStore>(
        RunKeyOptions{.entry_name = "Zentik",
                      .arguments = {"--autostart"},
                      .program_path = [] { return Result<std::wstring>(kProgram); },
                      .registry = &registry}));
  }
};

// A program without elevation: the machine's root refuses, so the entry goes to the user, its
// program path quoted, and is approved; disable takes it away again, twice without complaint.
TEST_F(LoginStartWin32, UnelevatedEnableWritesTheUserEntryAndDisableRemovesIt) {
  auto login = entry(kUnelevated);
  ASSERT_EQ(login.is_enabled(), Result<bool>(false));

  ASSERT_TRUE(login.enable().has_value());
  EXPECT_EQ(export_key(false, kRunKey), kRunValue);
  EXPECT_EQ(export_key(false, kApprovalKey), kApprovedValue);
  EXPECT_EQ(export_key(true, kRunKey), "");
  EXPECT_EQ(login.is_enabled(), Result<bool>(true));

  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(login.disable().has_value()) << round;
    EXPECT_EQ(export_key(false, kRunKey), "");
    EXPECT_EQ(login.is_enabled(), Result<bool>(false));
  }
  // The approval value is Windows' record of the user's choice and stays.
  EXPECT_EQ(export_key(false, kApprovalKey), kApprovedValue);
}

// Allowed to write the machine's root, the entry goes there and nowhere else.
TEST_F(LoginStartWin32, ElevatedEnableWritesTheMachineEntry) {
  auto login = entry(win32::system_registry());
  ASSERT_TRUE(login.enable().has_value());
  EXPECT_EQ(export_key(true, kRunKey), kRunValue);
  EXPECT_EQ(export_key(true, kApprovalKey), kApprovedValue);
  EXPECT_EQ(export_key(false, kRunKey), "");
  EXPECT_EQ(login.is_enabled(), Result<bool>(true));
  ASSERT_TRUE(login.disable().has_value());
  EXPECT_EQ(export_key(true, kRunKey), "");
  EXPECT_EQ(login.is_enabled(), Result<bool>(false));
}

// Only access denied sends the entry to the user; any other refusal of the machine's root is
// the answer, and nothing is written.
TEST_F(LoginStartWin32, OnlyAccessDeniedFallsBackToTheUser) {
  struct Case {
    LSTATUS refusal;
    bool user_entry;
  };
  for (const Case c : {Case{ERROR_ACCESS_DENIED, true}, Case{ERROR_WRITE_FAULT, false}}) {
    remove_entry();
    machine_refusal = c.refusal;
    auto login = entry(kUnelevated);
    const auto enabled = login.enable();
    EXPECT_EQ(enabled.has_value(), c.user_entry) << c.refusal;
    EXPECT_EQ(export_key(false, kRunKey), c.user_entry ? kRunValue : "") << c.refusal;
    if (!c.user_entry) {
      EXPECT_NE(enabled.error().message.find("HKEY_LOCAL_MACHINE\\SOFTWARE"), std::string::npos)
          << enabled.error().message;
      EXPECT_NE(enabled.error().message.find("(0x8007001D)"), std::string::npos)
          << enabled.error().message;
    }
  }
}

// Without an approval key the entry is on; none is made for it.
TEST_F(LoginStartWin32, EnableLeavesAMissingApprovalKeyMissing) {
  ASSERT_EQ(::RegDeleteTreeW(HKEY_CURRENT_USER, kApprovalKey.c_str()), ERROR_SUCCESS);
  auto login = entry(kUnelevated);
  ASSERT_TRUE(login.enable().has_value());
  EXPECT_EQ(export_key(false, kRunKey), kRunValue);
  EXPECT_TRUE(
      reg_export("HKCU\\" + std::string(kApprovalKey.begin(), kApprovalKey.end()), "no-approval")
          .empty());
  EXPECT_EQ(login.is_enabled(), Result<bool>(true));
}

// The approval values as Windows' startup-apps settings leave them: an entry runs only while
// its Run value exists and neither root has it switched off.
TEST_F(LoginStartWin32, IsEnabledFollowsTheApprovalValues) {
  using Bytes = std::vector<BYTE>;
  const Bytes on = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes off = {3, 0, 0, 0, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0x01};
  const Bytes short_off = {3, 1, 1, 1, 1, 1, 1};
  const Bytes eight_zero = {0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes eight_last = {0, 0, 0, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    std::optional<HKEY> run;
    std::optional<Bytes> machine;
    std::optional<Bytes> user;
    bool expected;
  };
  const Case cases[] = {
      {"no Run value", std::nullopt, on, on, false},
      {"user entry, no approval", HKEY_CURRENT_USER, std::nullopt, std::nullopt, true},
      {"user entry approved", HKEY_CURRENT_USER, std::nullopt, on, true},
      {"user entry switched off", HKEY_CURRENT_USER, std::nullopt, off, false},
      {"shorter than 8 bytes", HKEY_CURRENT_USER, std::nullopt, short_off, true},
      {"8 zero bytes", HKEY_CURRENT_USER, std::nullopt, eight_zero, true},
      {"8 bytes, last non-zero", HKEY_CURRENT_USER, std::nullopt, eight_last, false},
      {"machine entry switched off", HKEY_LOCAL_MACHINE, off, on, false},
      {"machine entry, user switched off", HKEY_LOCAL_MACHINE, on, off, false},
      {"user entry, machine switched off", HKEY_CURRENT_USER, off, std::nullopt, false},
      {"machine entry approved", HKEY_LOCAL_MACHINE, on, std::nullopt, true},
  };
  auto login = entry(kUnelevated);
  for (const Case& c : cases) {
    remove_entry();
    if (c.run) set_run(*c.run);
    if (c.machine) set_bytes(HKEY_LOCAL_MACHINE, kApprovalKey, *c.machine);
    if (c.user) set_bytes(HKEY_CURRENT_USER, kApprovalKey, *c.user);
    EXPECT_EQ(login.is_enabled(), Result<bool>(c.expected)) << c.name;
  }
}

// The user switched the entry off in Windows' settings; enable switches it on again.
TEST_F(LoginStartWin32, EnableSwitchesAnEntryTheUserSwitchedOffBackOn) {
  set_run(HKEY_CURRENT_USER);
  set_bytes(HKEY_CURRENT_USER, kApprovalKey, {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  auto login = entry(kUnelevated);
  ASSERT_EQ(login.is_enabled(), Result<bool>(false));
  ASSERT_TRUE(login.enable().has_value());
  EXPECT_EQ(export_key(false, kApprovalKey), kApprovedValue);
  EXPECT_EQ(login.is_enabled(), Result<bool>(true));
}

// A machine-wide entry this user may not remove: disable removes the user's entry and leaves the
// machine's, as Windows itself would (its settings never delete a Run value, and a switch-off is
// recorded under the entry's own root, which the user cannot write). Nothing is written that
// would only make `is_enabled` say no while the session goes on starting the program.
TEST_F(LoginStartWin32, DisableLeavesAMachineEntryTheUserMayNotRemove) {
  set_run(HKEY_LOCAL_MACHINE);
  set_run(HKEY_CURRENT_USER);
  auto login = entry(kUnelevated);
  ASSERT_EQ(login.is_enabled(), Result<bool>(true));

  ASSERT_TRUE(login.disable().has_value());
  EXPECT_EQ(export_key(false, kRunKey), "");
  EXPECT_EQ(export_key(true, kRunKey), kRunValue);
  EXPECT_EQ(export_key(false, kApprovalKey), "");
  EXPECT_EQ(export_key(true, kApprovalKey), "");
  EXPECT_EQ(login.is_enabled(), Result<bool>(true));
}

}  // namespace
}  // namespace zentik::desktop
