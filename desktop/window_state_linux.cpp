#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "desktop/freedesktop/base_dirs.hpp"
#include "desktop/window_state_platform.hpp"

namespace zentik::desktop::detail {

namespace {

namespace fs = std::filesystem;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failure of the final flush is seen.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::string errno_text() {
  return std::generic_category().message(errno);
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The temporary files of earlier writers that were killed before their rename:
// "<name>.<pid>.<n>.tmp" of a process that no longer exists. Nothing else would ever remove them,
// so each crash during a save would leave one more behind. A live writer's file is left alone.
void remove_abandoned_temps(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (!entry.starts_with(name + ".") || !entry.ends_with(".tmp")) continue;
    const std::string_view middle =
        std::string_view(entry).substr(name.size() + 1, entry.size() - name.size() - 5);
    const auto dot = middle.find('.');
    const std::string_view pid_text = middle.substr(0, dot);
    const auto is_number = [](std::string_view text, std::size_t max_digits) {
      return !text.empty() && text.size() <= max_digits &&
             text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (dot == std::string_view::npos || !is_number(pid_text, 9) ||
        !is_number(middle.substr(dot + 1), 10)) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(pid_text)));
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlink(it->path().c_str());
  }
}

}  // namespace

Result<fs::path> app_config_dir(std::string_view identifier) {
  auto config = freedesktop::config_home();
  if (!config) return config;
  return *config / identifier;
}

Result<void> replace_file(const fs::path& file, std::string_view contents) {
  const fs::path dir = file.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot create the folder " + dir.string() + ": " + ec.message());

  // A name of our own, so that two writers never write into one temporary file.
  static std::atomic<unsigned> counter{0};
  const fs::path temp = dir / (file.filename().string() + "." + std::to_string(::getpid()) + "." +
                               std::to_string(counter++) + ".tmp");
  const auto failed = [&](std::string what) {
    const std::string reason = errno_text();
    ::unlink(temp.c_str());
    return fail("cannot " + what + " " + file.string() + ": " + reason);
  };

  FileDescriptor out(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (out.get() < 0) return fail("cannot write " + file.string() + ": " + errno_text());
  if (auto written = write_all(out.get(), contents); !written) {
    ::unlink(temp.c_str());
    return fail("cannot write " + file.string() + ": " + written.error().message);
  }
  if (::fsync(out.get()) != 0) return failed("flush");
  if (out.close() != 0) return failed("write");
  // The commit point: before it the old file is whole, after it the new one is.
  if (::rename(temp.c_str(), file.c_str()) != 0) return failed("replace");
  remove_abandoned_temps(dir, file.filename().string());

  // Makes the rename itself durable; the file is already in place, so a failure here is no
  // failure of the save.
  FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) (void)::fsync(folder.get());
  return {};
}

bool windows_can_place_themselves() {
  // GDK_BACKEND may list backends to try in order; the first one that works is used.
  if (const char* backend = std::getenv("GDK_BACKEND"); backend != nullptr && *backend != '\0') {
    const std::string_view list(backend);
    const std::string_view first = list.substr(0, list.find(','));
    if (first == "wayland") return false;
    if (first != "*") return true;
  }
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display == nullptr || *display == '\0';
}

}  // namespace zentik::desktop::detail
