// Stands in for a setup program: writes the command line it was started with, and the arguments
// Windows splits it into, next to itself as "<own path>.record", each ended by a NUL character.
// The record is written under another name first and renamed, so that a reader never sees half.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  const wchar_t* command_line = ::GetCommandLineW();
  std::string record = utf8(command_line);
  record += '\0';
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(command_line, &count);
  if (args == nullptr) return 1;
  for (int i = 1; i < count; ++i) {
    record += utf8(args[i]);
    record += '\0';
  }
  ::LocalFree(args);

  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  const std::wstring part = self + L".record-part";
  HANDLE file = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool ok =
      ::WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) &&
      written == record.size();
  ::CloseHandle(file);
  if (!ok) return 1;
  return ::MoveFileExW(part.c_str(), (self + L".record").c_str(), MOVEFILE_REPLACE_EXISTING) ? 0
                                                                                             : 1;
}
