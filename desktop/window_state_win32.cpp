#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/utf16_win32.hpp"
#include "base/windows_error_win32.hpp"
#include "desktop/window_state_platform.hpp"

namespace zentik::desktop::detail {

namespace {

namespace fs = std::filesystem;

// For messages: the path's UTF-16 as UTF-8, never failing on an unpaired surrogate.
std::string text_of(const fs::path& path) {
  return utf16::to_utf8(path.native());
}

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes now, so that a failure of the close is seen.
  bool close() { return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != FALSE; }

 private:
  HANDLE handle_;
};

Result<void> write_all(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) {
      return fail(windows_error_text(::GetLastError()));
    }
    data.remove_prefix(written);
  }
  return {};
}

// The temporary files of earlier writers that were killed before their rename:
// "<name>.<pid>.<n>.tmp" of a process that no longer runs. Nothing else would ever remove them,
// so each crash during a save would leave one more behind. A live writer's file is left alone.
void remove_abandoned_temps(const fs::path& dir, const std::wstring& name) {
  const auto is_number = [](std::wstring_view text, std::size_t max_digits) {
    return !text.empty() && text.size() <= max_digits &&
           text.find_first_not_of(L"0123456789") == std::wstring_view::npos;
  };
  const std::wstring prefix = name + L".";
  constexpr std::wstring_view kSuffix = L".tmp";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::wstring entry = it->path().filename().native();
    if (!entry.starts_with(prefix) || !entry.ends_with(kSuffix)) continue;
    const std::wstring_view middle = std::wstring_view(entry).substr(
        prefix.size(), entry.size() - prefix.size() - kSuffix.size());
    const auto dot = middle.find(L'.');
    if (dot == std::wstring_view::npos || !is_number(middle.substr(0, dot), 9) ||
        !is_number(middle.substr(dot + 1), 10)) {
      continue;
    }
    const auto pid = static_cast<DWORD>(std::stoul(std::wstring(middle.substr(0, dot))));
    if (pid == ::GetCurrentProcessId()) continue;
    if (HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid)) {
      const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
      ::CloseHandle(process);
      if (running) continue;
    } else if (::GetLastError() != ERROR_INVALID_PARAMETER) {
      continue;  // there, but not ours to look at
    }
    ::DeleteFileW(it->path().c_str());
  }
}

}  // namespace

Result<fs::path> app_config_dir(std::string_view identifier) {
  wchar_t* folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  if (FAILED(result)) {
    ::CoTaskMemFree(folder);
    return fail("cannot find the roaming application data folder: " +
                windows_error_text(static_cast<DWORD>(result)));
  }
  fs::path dir(folder);
  ::CoTaskMemFree(folder);
  return dir / utf16::from_utf8(identifier);
}

Result<void> replace_file(const fs::path& file, std::string_view contents) {
  const fs::path dir = file.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot create the folder " + text_of(dir) + ": " + ec.message());

  // A name of our own, so that two writers never write into one temporary file.
  static std::atomic<unsigned> counter{0};
  fs::path temp = file;
  temp +=
      L"." + std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(counter++) + L".tmp";
  FileHandle out(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) {
    return fail("cannot write " + text_of(file) + ": " + windows_error_text(::GetLastError()));
  }
  const auto failed = [&](const std::string& what, const std::string& reason) {
    // Open without sharing, it could not be deleted.
    if (out.valid()) out.close();
    ::DeleteFileW(temp.c_str());
    return fail("cannot " + what + " " + text_of(file) + ": " + reason);
  };
  const auto last_error = [] { return windows_error_text(::GetLastError()); };

  if (auto written = write_all(out.get(), contents); !written) {
    return failed("write", written.error().message);
  }
  if (!::FlushFileBuffers(out.get())) return failed("flush", last_error());
  if (!out.close()) return failed("write", last_error());
  // The commit point: before it the old file is whole, after it the new one is. Write-through
  // returns only once the rename is on the disk.
  if (!::MoveFileExW(temp.c_str(), file.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return failed("replace", last_error());
  }
  remove_abandoned_temps(dir, file.filename().native());
  return {};
}

bool windows_can_place_themselves() {
  return true;
}

}  // namespace zentik::desktop::detail
