// What the registry holds, as Wine's own reg.exe reports it: `reg export` of a key, read back as
// UTF-8 lines. Tests check the program's values through the system's tool, not through the
// functions that wrote them.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/utf16_win32.hpp"

namespace zentik::testing {

namespace detail {

// Whether the key is there, asked of the registry itself: "HKCU\..." or "HKLM\...".
inline bool key_exists(const std::string& key) {
  const HKEY root = key.starts_with("HKLM\\") ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const std::wstring path = utf16::from_utf8(key.substr(key.find('\\') + 1));
  HKEY handle = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  ::RegCloseKey(handle);
  return true;
}

// One run of reg.exe into `file`; its text, or nothing when it did not write one.
inline std::optional<std::string> export_once(const std::string& key, const std::string& file) {
  ::DeleteFileW(utf16::from_utf8(file).c_str());
  const std::string command = "reg export \"" + key + "\" \"" + file + "\" /y >NUL 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  in.close();
  ::DeleteFileW(utf16::from_utf8(file).c_str());
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace detail

// The lines of `reg export <key>` (e.g. "HKCU\Software\Classes\x"), or none when the key is not
// there. Starting reg.exe can fail now and then under Wine (a fresh prefix still starting its
// services, a loaded machine); a key that is there is exported again until reg.exe writes it.
inline std::vector<std::string> reg_export(const std::string& key, const std::string& file_tag) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  const std::string file = utf16::to_utf8({temp, length}) + "zentik-" + file_tag + ".reg";
  std::optional<std::string> bytes;
  for (int attempt = 0; attempt < 20 && !bytes; ++attempt) {
    if (!detail::key_exists(key)) return {};
    bytes = detail::export_once(key, file);
  }
  if (!bytes) {
    std::fprintf(stderr, "reg export %s failed 20 times\n", key.c_str());
    return {};
  }
  std::wstring text(bytes->size() / 2, L'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<wchar_t>(static_cast<unsigned char>((*bytes)[2 * i]) |
                                   static_cast<unsigned char>((*bytes)[2 * i + 1]) << 8);
  }
  if (text.starts_with(L'\xFEFF')) text.erase(0, 1);

  std::vector<std::string> lines;
  std::string utf8 = utf16::to_utf8(text);
  std::size_t start = 0;
  while (start < utf8.size()) {
    std::size_t end = utf8.find('\n', start);
    if (end == std::string::npos) end = utf8.size();
    std::string line = utf8.substr(start, end - start);
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Text as a .reg file quotes it: backslashes and quotes escaped.
inline std::string reg_quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Removes a key and everything under it; nothing to do when it is not there.
inline void reg_delete_tree(HKEY root, const std::wstring& path) {
  ::RegDeleteTreeW(root, path.c_str());
  ::RegDeleteKeyW(root, path.c_str());
}

}  // namespace zentik::testing
