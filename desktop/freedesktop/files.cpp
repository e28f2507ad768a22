/*
 * Reads, replaces and removes whole files, reporting a failure as a FileError that holds the errno
 * and names the path. Descriptors sit in an Fd, so an early return cannot leak one. Replacement
 * works on a temporary file in the target's folder and depends on its order: write, set the mode,
 * flush, close, rename, so that the text takes over the real name only once it is complete. For
 * reading and removing, a missing file is an ordinary result and not an error.
 */
#include "desktop/freedesktop/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace zentik::desktop::freedesktop {

namespace {

FileError file_error(int code, std::string_view what, const std::filesystem::path& path) {
  return FileError{code, std::string(what) + " " + path.string() + ": " + std::strerror(code)};
}

// Closes on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // close() reports write-back errors some file systems only see then.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  // Negative when there is nothing to close: the open failed, or close() has swapped in -1 so that
  // the destructor does not close the same number twice.
  int fd_;
};

}  // namespace

bool FileError::access_denied() const {
  return code == EACCES || code == EPERM || code == EROFS;
}

FileResult<std::optional<std::string>> read_file_if_present(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // ENOTDIR means that a component on the way is not a folder, so the file cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return std::unexpected(file_error(errno, "could not read", file));
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(file_error(errno, "could not read", file));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

FileResult<void> replace_file(const std::filesystem::path& file, std::string_view contents,
                              unsigned mode) {
  std::filesystem::path target = file;
  std::error_code ec;
  // Renaming over a link would replace the link; a user who links the file elsewhere (a
  // dot-files repository) expects the file there to change.
  if (std::filesystem::is_symlink(target, ec)) {
    // canonical() needs an existing target, so a link that points nowhere ends in the error below.
    target = std::filesystem::canonical(file, ec);
    if (ec) return std::unexpected(file_error(ec.value(), "could not follow", file));
  }
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) {
    return std::unexpected(file_error(ec.value(), "could not create", target.parent_path()));
  }

  struct stat existing {};
  // The old bits win over the argument: 0100600 & 07777 gives 0600, without the file type. If stat
  // fails, as for a new file, `mode` stays as passed.
  if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

  // The same folder means the same file system, which rename() needs. For "mimeapps.list" the
  // pattern is ".mimeapps.list.XXXXXX"; mkostemp fills in the X's in place, hence the mutable
  // string.
  std::string temp_name =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(file_error(errno, "could not write", target));
  const std::filesystem::path temp(temp_name);
  // Callers pass errno as an argument, so its value is taken before unlink() can change it.
  auto abandon = [&](int code, std::string_view what) {
    ::unlink(temp.c_str());
    return std::unexpected(file_error(code, what, target));
  };

  std::string_view rest = contents;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno, "could not write");
    }
    // write() may take only part: if 4 of 10 bytes went out, the next round sends the remaining 6.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // mkstemp makes the file private; a machine-wide entry must be readable by every user.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return abandon(errno, "could not write");
  // Flushed before the rename, or a crash could leave the real name on a file whose data never
  // reached the disk.
  if (::fsync(fd.get()) != 0) return abandon(errno, "could not write");
  if (fd.close() != 0) return abandon(errno, "could not write");
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno, "could not replace");
  return {};
}

FileResult<void> remove_file(const std::filesystem::path& file) {
  // unlink() acts on the name itself: a symbolic link is removed and its target stays, whereas
  // replace_file follows the link.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return std::unexpected(file_error(errno, "could not remove", file));
  }
  return {};
}

}  // namespace zentik::desktop::freedesktop
