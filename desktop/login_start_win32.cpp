#include "desktop/login_start_win32.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/utf16_win32.hpp"
#include "base/windows_error_win32.hpp"
#include "desktop/win32/program_path.hpp"

namespace zentik::desktop {

namespace {

namespace w = win32;

HKEY root_key(AutostartRoot root) {
  return root == AutostartRoot::machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

StoreError store_error(LSTATUS status, HKEY root, std::wstring_view path) {
  return StoreError{windows_error(status, w::key_name(root, path)), status == ERROR_ACCESS_DENIED};
}

// Callers use this for keys and values alike, to tell "nothing there" from a real failure.
bool is_missing(LSTATUS status) {
  return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

// Switched off, the way Windows' settings write it: 03 00 00 00 and the time of the change.
std::array<BYTE, 12> approval_off_now() {
  // The bytes not listed start as zero; the time then fills bytes 4 to 11.
  std::array<BYTE, 12> value{3, 0, 0, 0};
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  // Low half at 4, high half at 8: together the last 8 bytes, the ones approval_switched_off
  // examines, so a value written here reads back as switched off.
  std::memcpy(value.data() + 4, &now.dwLowDateTime, sizeof now.dwLowDateTime);
  std::memcpy(value.data() + 8, &now.dwHighDateTime, sizeof now.dwHighDateTime);
  return value;
}

}  // namespace

namespace detail {

std::wstring run_command(std::wstring_view program, const std::vector<std::string>& arguments) {
  // Quoted: unquoted, "C:\Program Files\Zentik\zentik.exe" would start C:\Program.exe where
  // anyone could plant one.
  std::wstring command = L"\"" + std::wstring(program) + L"\"";
  // Arguments are appended as they stand, with no quotes added. C:\A B\z.exe with {"--autostart"}
  // gives "C:\A B\z.exe" --autostart.
  for (const std::string& argument : arguments) command += L" " + utf16::from_utf8(argument);
  return command;
}

bool approval_switched_off(std::span<const BYTE> value) {
  // last(8) requires at least 8 elements, so this check must come first. A shorter value counts as
  // switched on.
  if (value.size() < 8) return false;
  // Only the time decides, not the leading 02 or 03: kApprovedOn ends in eight zero bytes and
  // gives false, while a value from approval_off_now carries a time and gives true.
  return std::ranges::any_of(value.last(8), [](BYTE b) { return b != 0; });
}

}  // namespace detail

std::unique_ptr<AutostartStore> make_autostart_store(std::string entry_name,
                                                     std::vector<std::string> arguments) {
  return std::make_unique<RunKeyAutostartStore>(
      RunKeyOptions{.entry_name = std::move(entry_name),
                    .arguments = std::move(arguments),
                    .program_path = w::running_program_path});
}

RunKeyAutostartStore::RunKeyAutostartStore(RunKeyOptions options) : options_(std::move(options)) {}

// Writes the Run value first, then marks it approved, because an approval value left from an
// earlier switch-off would otherwise still hold for the new entry. The program path is asked
// before any key is opened, so a failure there changes nothing.
StoreResult<void> RunKeyAutostartStore::write(AutostartRoot which) {
  const HKEY root = root_key(which);
  auto program = options_.program_path();
  if (!program) return std::unexpected(StoreError{std::move(program.error())});
  const std::wstring name = utf16::from_utf8(options_.entry_name);

  auto run = w::create_key(*options_.registry, root, detail::kRunKey, KEY_READ | KEY_WRITE);
  if (!run) return std::unexpected(store_error(run.error(), root, detail::kRunKey));
  if (const LSTATUS status = w::write_text(run->get(), name.c_str(),
                                           detail::run_command(*program, options_.arguments));
      status != ERROR_SUCCESS) {
    return std::unexpected(store_error(status, root, detail::kRunKey));
  }

  // Windows makes the approval key once it has something to record; until then every entry
  // counts as switched on.
  auto approval = w::open_key(*options_.registry, root, detail::kApprovalKey, KEY_SET_VALUE);
  // The approval key is opened, not created: with no key there is no switch-off under this root to
  // undo.
  if (!approval && is_missing(approval.error())) return {};
  if (!approval) return std::unexpected(store_error(approval.error(), root, detail::kApprovalKey));
  if (const LSTATUS status = w::write_bytes(approval->get(), name.c_str(),
                                            detail::kApprovedOn.data(), detail::kApprovedOn.size());
      status != ERROR_SUCCESS) {
    return std::unexpected(store_error(status, root, detail::kApprovalKey));
  }
  return {};
}

// The approval value stays behind, so a recorded switch-off outlives the entry until write or
// set_switched_off replaces it.
StoreResult<void> RunKeyAutostartStore::remove(AutostartRoot which) {
  const HKEY root = root_key(which);
  auto run = w::open_key(*options_.registry, root, detail::kRunKey, KEY_SET_VALUE);
  if (!run && is_missing(run.error())) return {};
  if (!run) return std::unexpected(store_error(run.error(), root, detail::kRunKey));
  const std::wstring name = utf16::from_utf8(options_.entry_name);
  // A value that is already gone counts as removed, as the store's contract asks.
  if (const LSTATUS status = ::RegDeleteValueW(run->get(), name.c_str());
      status != ERROR_SUCCESS && !is_missing(status)) {
    return std::unexpected(store_error(status, root, detail::kRunKey));
  }
  return {};
}

// Looks at one root's approval value only. A missing key or value means nothing was ever recorded,
// which counts as switched on.
StoreResult<bool> RunKeyAutostartStore::switched_off_at(HKEY root) {
  auto approval = w::open_key(*options_.registry, root, detail::kApprovalKey, KEY_QUERY_VALUE);
  if (!approval && is_missing(approval.error())) return false;
  if (!approval) return std::unexpected(store_error(approval.error(), root, detail::kApprovalKey));
  const std::wstring name = utf16::from_utf8(options_.entry_name);
  auto value = w::read_bytes(approval->get(), name.c_str());
  if (!value && is_missing(value.error())) return false;
  if (!value) return std::unexpected(store_error(value.error(), root, detail::kApprovalKey));
  return detail::approval_switched_off(*value);
}

StoreResult<std::optional<AutostartCopy>> RunKeyAutostartStore::read(AutostartRoot which) {
  const HKEY root = root_key(which);
  auto run = w::open_key(*options_.registry, root, detail::kRunKey, KEY_QUERY_VALUE);
  if (!run && is_missing(run.error())) return std::optional<AutostartCopy>{};
  if (!run) return std::unexpected(store_error(run.error(), root, detail::kRunKey));
  const std::wstring name = utf16::from_utf8(options_.entry_name);
  // The command's text is not used; reading it only shows whether this root has the entry. Without
  // it the approval values are not consulted, so a leftover switch-off does not make a copy
  // appear.
  auto command = w::read_text(run->get(), name.c_str());
  if (!command && is_missing(command.error())) return std::optional<AutostartCopy>{};
  if (!command) return std::unexpected(store_error(command.error(), root, detail::kRunKey));

  // Both roots are asked whichever copy is being read. A machine-wide entry with a switch-off
  // under HKEY_CURRENT_USER therefore reads as switched off, and enable_at relies on
  // set_switched_off for the user's root to clear that.
  for (const HKEY approval_root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    auto off = switched_off_at(approval_root);
    if (!off) return std::unexpected(std::move(off.error()));
    if (*off) return AutostartCopy{.switched_off = true};
  }
  return AutostartCopy{.switched_off = false};
}

// Leaves the Run value alone, so switching on does not bring back a removed entry. The key is
// created only for switching off.
StoreResult<void> RunKeyAutostartStore::set_switched_off(AutostartRoot which, bool off) {
  const HKEY root = root_key(which);
  const std::wstring name = utf16::from_utf8(options_.entry_name);
  // Switching off needs a place to record it; switching on where nothing is recorded is done.
  auto approval =
      off ? w::create_key(*options_.registry, root, detail::kApprovalKey, KEY_READ | KEY_WRITE)
          : w::open_key(*options_.registry, root, detail::kApprovalKey, KEY_SET_VALUE);
  // Only switching on may end here. When switching off, a missing key is an error, since the
  // choice would go unrecorded.
  if (!approval && !off && is_missing(approval.error())) return {};
  if (!approval) return std::unexpected(store_error(approval.error(), root, detail::kApprovalKey));
  // The full 12 bytes are replaced either way, so switching on also wipes the old time that would
  // keep the entry reading as off.
  const std::array<BYTE, 12> value = off ? approval_off_now() : detail::kApprovedOn;
  if (const LSTATUS status =
          w::write_bytes(approval->get(), name.c_str(), value.data(), value.size());
      status != ERROR_SUCCESS) {
    return std::unexpected(store_error(status, root, detail::kApprovalKey));
  }
  return {};
}

}  // namespace zentik::desktop
