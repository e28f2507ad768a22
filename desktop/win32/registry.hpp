// The registry as the desktop units use it: closing handles, text and binary values, and the
// one place where keys are opened, so a test can stand in for a root that refuses.
#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentik::desktop::win32 {

// How keys are opened and created. Wine lets anyone write HKEY_LOCAL_MACHINE, so the refusal an
// unelevated program meets on Windows can only be had from a stand-in table.
struct RegistryAccess {
  LSTATUS (*create_key)(HKEY root, const wchar_t* path, REGSAM access, HKEY* key);
  LSTATUS (*open_key)(HKEY root, const wchar_t* path, REGSAM access, HKEY* key);
};

// RegCreateKeyExW and RegOpenKeyExW themselves.
[[nodiscard]] const RegistryAccess& system_registry();

class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  RegistryKey(RegistryKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  RegistryKey& operator=(RegistryKey&& other) noexcept {
    std::swap(key_, other.key_);
    return *this;
  }
  ~RegistryKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }

  [[nodiscard]] HKEY get() const { return key_; }
  // For the functions that hand out a new handle; closes the one held.
  [[nodiscard]] HKEY* out() {
    *this = RegistryKey();
    return &key_;
  }

 private:
  HKEY key_ = nullptr;
};

template <class T>
using RegistryResult = std::expected<T, LSTATUS>;

[[nodiscard]] RegistryResult<RegistryKey> create_key(const RegistryAccess& access, HKEY root,
                                                     std::wstring_view path, REGSAM rights);
[[nodiscard]] RegistryResult<RegistryKey> open_key(const RegistryAccess& access, HKEY root,
                                                   std::wstring_view path, REGSAM rights);

// A REG_SZ or REG_EXPAND_SZ value (not expanded); ERROR_INVALID_DATATYPE for any other type.
// A null name is the key's default value.
[[nodiscard]] RegistryResult<std::wstring> read_text(HKEY key, const wchar_t* name);
// The value's bytes, whatever its type.
[[nodiscard]] RegistryResult<std::vector<BYTE>> read_bytes(HKEY key, const wchar_t* name);

[[nodiscard]] LSTATUS write_text(HKEY key, const wchar_t* name, std::wstring_view text);
[[nodiscard]] LSTATUS write_bytes(HKEY key, const wchar_t* name, const BYTE* data, DWORD size);

// "HKEY_CURRENT_USER\<path>", to say in an error which key failed.
[[nodiscard]] std::string key_name(HKEY root, std::wstring_view path);

}  // namespace zentik::desktop::win32
