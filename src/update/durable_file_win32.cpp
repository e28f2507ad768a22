#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>

#include "base/utf16_win32.hpp"
#include "base/windows_error_win32.hpp"
#include "src/update/durable_file.hpp"

namespace zentik::update::detail {
namespace {

namespace fs = std::filesystem;

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// ReadFile and WriteFile take a DWORD count; larger buffers go in pieces.
constexpr std::size_t kChunk = 1 << 20;

std::string utf8(const fs::path& path) {
  return utf16::to_utf8(path.native());
}

// The system's description of the calling thread's last error.
std::string last_error_text() {
  return windows_error_text(::GetLastError());
}

Error last_error(std::string_view what, const fs::path& path) {
  return Error{std::string(what) + " " + utf8(path) + ": " + last_error_text()};
}

UniqueHandle open(const fs::path& path, DWORD access, DWORD share, DWORD disposition) {
  HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

}  // namespace

Result<void> write_file_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
  UniqueHandle file = open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (!file) return std::unexpected(last_error("could not create", path));
  while (!bytes.empty()) {
    const auto size = static_cast<DWORD>(std::min(bytes.size(), kChunk));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), size, &written, nullptr) || written == 0) {
      return std::unexpected(last_error("could not write", path));
    }
    bytes = bytes.subspan(written);
  }
  if (!::FlushFileBuffers(file.get())) return std::unexpected(last_error("could not write", path));
  // A failed close of a written file can mean lost data, so it is checked, not only done.
  if (!::CloseHandle(file.release())) return std::unexpected(last_error("could not write", path));
  return {};
}

Result<void> rename_synced(const fs::path& from, const fs::path& to) {
  // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk: what fsync of the directory
  // does on Linux.
  if (!::MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail("could not rename " + utf8(from) + " to " + utf8(to) + ": " + last_error_text());
  }
  return {};
}

Result<void> create_directories_synced(const fs::path& dir) {
  // A new directory entry cannot be flushed on its own here; the renames inside it are written
  // through, and they are what make a kept update usable.
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return fail("could not create " + utf8(dir) + ": " + error.message());
  return {};
}

Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  UniqueHandle file = open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!file) return std::unexpected(last_error("could not open", path));
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      return std::unexpected(last_error("could not read", path));
    }
    if (read == 0) return bytes;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + read);
  }
}

}  // namespace zentik::update::detail
