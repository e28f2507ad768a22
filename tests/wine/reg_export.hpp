// What the registry holds, as Wine's own reg.exe reports it: `reg export` of a key, read back as
// UTF-8 lines. Tests check the program's values through the system's tool, not through the
// functions that wrote them.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/utf16_win32.hpp"

namespace zentik::testing {

// The lines of `reg export <key>` (e.g. "HKCU\Software\Classes\x"), or none when the key is not
// there.
inline std::vector<std::string> reg_export(const std::string& key, const std::string& file_tag) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  const std::string file = utf16::to_utf8({temp, length}) + "zentik-" + file_tag + ".reg";
  ::DeleteFileW(utf16::from_utf8(file).c_str());
  const std::string command = "reg export \"" + key + "\" \"" + file + "\" /y >NUL 2>&1";
  if (std::system(command.c_str()) != 0) return {};

  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  in.close();
  ::DeleteFileW(utf16::from_utf8(file).c_str());
  std::wstring text(bytes.size() / 2, L'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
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
