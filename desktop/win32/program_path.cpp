#include "desktop/win32/program_path.hpp"

#include <windows.h>

#include <algorithm>

#include "base/windows_error_win32.hpp"

namespace zentik::desktop::win32 {

namespace {

// The longest path the system's wide functions take.
constexpr DWORD kLongestPath = 32768;

bool is_drive_letter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

}  // namespace

Result<std::wstring> running_program_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), size);
    if (length == 0) return std::unexpected(windows_error(::GetLastError(), "program path"));
    // A path that fills the buffer was cut short.
    if (length < size) {
      path.resize(length);
      return path;
    }
    if (size >= kLongestPath) {
      return std::unexpected(windows_error(ERROR_INSUFFICIENT_BUFFER, "program path"));
    }
    // Grows from MAX_PATH, 260, through 520 up to 16640, then is capped at 32768, where the test
    // above ends the loop.
    path.resize(std::min<DWORD>(size * 2, kLongestPath));
  }
}

std::wstring without_verbatim_prefix(std::wstring_view path) {
  constexpr std::wstring_view kVerbatim = L"\\\\?\\";
  constexpr std::wstring_view kUnc = L"UNC\\";
  if (!path.starts_with(kVerbatim)) return std::wstring(path);
  const std::wstring_view rest = path.substr(kVerbatim.size());
  // The backslash is required, because "C:x" without it is relative to the drive's current folder.
  if (rest.size() >= 3 && is_drive_letter(rest[0]) && rest[1] == L':' && rest[2] == L'\\') {
    return std::wstring(rest);
  }
  // Strictly longer, so a bare "\\?\UNC\" is kept whole.
  if (rest.size() > kUnc.size() && rest.starts_with(kUnc)) {
    return L"\\\\" + std::wstring(rest.substr(kUnc.size()));
  }
  return std::wstring(path);
}

}  // namespace zentik::desktop::win32
