/*
 * Reads and writes registry values, and opens or creates keys through a table of two function
 * pointers that the caller passes in. An opened key comes back as an owner that closes its handle
 * on destruction, while the value functions take the bare handle, so the owner has to outlive
 * those calls. Both readers share one loop that fetches raw bytes. Failures are returned as the
 * system's status code, and key_name supplies the text for a message.
 */
#include "desktop/win32/registry.hpp"

#include <cstring>

#include "base/utf16_win32.hpp"

namespace zentik::desktop::win32 {

namespace {

LSTATUS system_create_key(HKEY root, const wchar_t* path, REGSAM access, HKEY* key) {
  return ::RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key,
                           nullptr);
}

LSTATUS system_open_key(HKEY root, const wchar_t* path, REGSAM access, HKEY* key) {
  return ::RegOpenKeyExW(root, path, 0, access, key);
}

// The value's type and bytes. The value can change between asking its size and reading it, so a
// grown value is asked for again.
RegistryResult<std::pair<DWORD, std::vector<BYTE>>> read_value(HKEY key, const wchar_t* name) {
  // Starts empty, so the first pass passes no buffer and only learns the size. A 10-byte value
  // takes two passes: the first sets size to 10, the second fills the buffer.
  std::vector<BYTE> data;
  for (;;) {
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS status =
        ::RegQueryValueExW(key, name, nullptr, &type, data.empty() ? nullptr : data.data(), &size);
    // Success without a buffer only reports the size, so it counts as a finished read only when
    // that size is 0, an empty value.
    if (status == ERROR_SUCCESS && (!data.empty() || size == 0)) {
      // The value may have shrunk since its size was asked, so the buffer is cut to the bytes
      // really read.
      data.resize(size);
      return std::pair{type, std::move(data)};
    }
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return std::unexpected(status);
    data.resize(size);
  }
}

}  // namespace

const RegistryAccess& system_registry() {
  // Static, so the returned reference stays valid after the call.
  static constexpr RegistryAccess kSystem{system_create_key, system_open_key};
  return kSystem;
}

RegistryResult<RegistryKey> create_key(const RegistryAccess& access, HKEY root,
                                       std::wstring_view path, REGSAM rights) {
  RegistryKey key;
  // A view need not end in a terminator, which the system call relies on, hence the copy.
  const std::wstring text(path);
  if (const LSTATUS status = access.create_key(root, text.c_str(), rights, key.out());
      status != ERROR_SUCCESS) {
    return std::unexpected(status);
  }
  return key;
}

RegistryResult<RegistryKey> open_key(const RegistryAccess& access, HKEY root,
                                     std::wstring_view path, REGSAM rights) {
  RegistryKey key;
  const std::wstring text(path);
  if (const LSTATUS status = access.open_key(root, text.c_str(), rights, key.out());
      status != ERROR_SUCCESS) {
    return std::unexpected(status);
  }
  return key;
}

RegistryResult<std::wstring> read_text(HKEY key, const wchar_t* name) {
  auto value = read_value(key, name);
  if (!value) return std::unexpected(value.error());
  const auto& [type, data] = *value;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::unexpected(ERROR_INVALID_DATATYPE);
  // Rounds down to whole characters: 7 bytes give three, and the odd byte is dropped.
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  // Stored text need not end in a terminator, and may hold more than one.
  if (const auto end = text.find(L'\0'); end != std::wstring::npos) text.resize(end);
  return text;
}

RegistryResult<std::vector<BYTE>> read_bytes(HKEY key, const wchar_t* name) {
  auto value = read_value(key, name);
  if (!value) return std::unexpected(value.error());
  return std::move(value->second);
}

LSTATUS write_text(HKEY key, const wchar_t* name, std::wstring_view text) {
  const std::wstring terminated(text);
  // The size is in bytes and includes the terminator: "ab" is (2 + 1) * 2 = 6.
  const auto size = static_cast<DWORD>((terminated.size() + 1) * sizeof(wchar_t));
  return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(terminated.c_str()),
                          size);
}

LSTATUS write_bytes(HKEY key, const wchar_t* name, const BYTE* data, DWORD size) {
  return ::RegSetValueExW(key, name, 0, REG_BINARY, data, size);
}

std::string key_name(HKEY root, std::wstring_view path) {
  // Any other handle, including an opened subkey, is shown as "registry".
  std::string name = root == HKEY_LOCAL_MACHINE  ? "HKEY_LOCAL_MACHINE"
                     : root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER"
                     : root == HKEY_CLASSES_ROOT ? "HKEY_CLASSES_ROOT"
                                                 : "registry";
  return name + "\\" + utf16::to_utf8(path);
}

}  // namespace zentik::desktop::win32
