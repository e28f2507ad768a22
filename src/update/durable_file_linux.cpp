/*
 * Pairs each file change with an fsync: contents are flushed before the file is closed, and a
 * rename or directory creation is followed by a flush of the parent directory. Replacing a file
 * without exposing a half-written one takes two calls in order: write_file_synced on a temporary
 * name, then rename_synced onto the final one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "src/update/durable_file.hpp"

namespace zentik::update::detail {
namespace {

namespace fs = std::filesystem;

// Sole owner of a descriptor. A negative value means none, so the result of a failed open can be
// wrapped directly; close empties fd_ first, so the destructor cannot close it twice.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closing a written file can report a late write error.
  [[nodiscard]] bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

Error errno_error(std::string_view what, const fs::path& path) {
  return Error{std::string(what) + " " + path.string() + ": " + std::strerror(errno)};
}

void sync_directory(const fs::path& dir) {
  // Best effort: some file systems refuse fsync on a directory, and nothing better can be done.
  if (UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      fd.get() >= 0) {
    ::fsync(fd.get());
  }
}

}  // namespace

Result<void> write_file_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(errno_error("could not create", path));
  // write may take fewer bytes than asked: with 100 bytes and n = 60, the span shrinks to the last
  // 40 and the loop goes on. EINTR retries the same span.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(errno_error("could not write", path));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0 || !fd.close()) {
    return std::unexpected(errno_error("could not write", path));
  }
  return {};
}

Result<void> rename_synced(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail("could not rename " + from.string() + " to " + to.string() + ": " +
                std::strerror(errno));
  }
  // A bare file name has an empty parent path, which sync_directory opens as the current
  // directory.
  sync_directory(to.parent_path());
  return {};
}

Result<void> create_directories_synced(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return fail("could not create " + dir.string() + ": " + error.message());
  sync_directory(dir.parent_path());
  return {};
}

Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno_error("could not open", path));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error("could not read", path));
    // Zero means end of file, so an empty file yields an empty vector, not an error.
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

}  // namespace zentik::update::detail
