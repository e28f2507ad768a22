/*
 * Replaces the running AppImage with the new package and starts it. hand_off() refuses a package
 * that is not an AppImage and a program that does not run from one, then has replace_file() write
 * the image and rename it into place. Only after that does before_exit give up what the running
 * program holds, so a failed replacement costs it nothing. When the start fails,
 * after_failed_start takes those things back, while the new image stays on disk for the next
 * launch.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "src/updater/handoff.hpp"
#include "src/updater/package_kind.hpp"

namespace zentik::updater {
namespace {

namespace fs = std::filesystem;

// Sole owner of a descriptor. It cannot be copied, since two owners would close the same number
// twice.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  // The close of a written file can report a write error, so it is checked, not only done.
  [[nodiscard]] bool close() {
    // Ownership is given up before the close, so the destructor does not close the number again
    // even when this close fails; by then another thread may have been given it.
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string errno_text() {
  return std::strerror(errno);
}

// write() may take only part of the data: if 60 of 100 bytes go out, the span shrinks to the other
// 40. An interrupted call is repeated, and a result of 0 counts as failure so that the loop cannot
// spin.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// The new image goes next to the old one, so that the rename is atomic and a crash leaves either
// the old program or the new one in place, never a part of one. Permissions follow the old file,
// with the owner always able to run it.
Result<void> replace_file(const fs::path& target, std::span<const std::uint8_t> package) {
  // For "/opt/Zentik.AppImage" this is "/opt/.Zentik.AppImage.update-" and six characters, which
  // mkostemp() writes over the X's in place. From then on the string holds the real name that the
  // later steps use.
  std::string temporary =
      (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return fail("could not create a file next to " + target.string() + ": " + errno_text());
  }
  const auto discard = [&](std::string what) -> Result<void> {
    // The reason is read first because closing and unlinking may change errno.
    const std::string reason = errno_text();
    fd.reset();
    ::unlink(temporary.c_str());
    return fail(std::move(what) + " " + temporary + ": " + reason);
  };

  struct stat old {};
  // An old mode of 0644 becomes 0744, and 0755 is used when the old file cannot be examined.
  // mkostemp() creates the file as 0600, so the mode has to be set explicitly.
  const mode_t mode = ::stat(target.c_str(), &old) == 0 ? ((old.st_mode & 0777) | S_IRWXU) : 0755;
  if (!write_all(fd.get(), package)) return discard("could not write");
  if (::fchmod(fd.get(), mode) != 0) return discard("could not make executable");
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete image. The close comes first as well, since Linux refuses to execute a file that is
  // open for writing.
  if (::fsync(fd.get()) != 0) return discard("could not write");
  if (!fd.close()) return discard("could not write");
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const std::string reason = errno_text();
    ::unlink(temporary.c_str());
    return fail("could not replace " + target.string() + ": " + reason);
  }
  // The rename itself must reach the disk too, or a crash could bring the old image back.
  if (UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      dir.get() >= 0) {
    ::fsync(dir.get());
  }
  // A directory that cannot be opened or synced is not reported, as the new image is already in
  // place.
  return {};
}

}  // namespace

HandoffEnvironment system_handoff_environment(std::string product_name,
                                              std::function<void()> before_exit,
                                              std::function<void()> after_failed_start) {
  std::error_code error;
  auto temp_dir = fs::temp_directory_path(error);
  return HandoffEnvironment{
      .product_name = std::move(product_name),
      .temp_dir = error ? fs::path("/tmp") : std::move(temp_dir),
      .system_root = std::nullopt,
      .appimage = running_appimage(),
      .before_exit = std::move(before_exit),
      .after_failed_start = std::move(after_failed_start),
      .starter = system_starter(),
      .exit_process =
          [] {
            // _Exit() does not flush the C streams, so pending output would be lost without this.
            std::fflush(nullptr);
            std::_Exit(0);
          },
  };
}

Result<void> hand_off(const AvailableUpdate& update, std::span<const std::uint8_t> package,
                      const HandoffEnvironment& environment) {
  auto kind = package_kind(package);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != PackageKind::appimage) {
    return fail("cannot install a " + std::string(to_string(*kind)) +
                " on Linux: only AppImage updates can be installed here");
  }
  if (!environment.appimage) {
    return fail("cannot install an AppImage update: this program was not started from an AppImage");
  }
  if (auto replaced = replace_file(*environment.appimage, package); !replaced) return replaced;

  if (environment.before_exit) environment.before_exit();
  // The starter gets the arguments as a list here; parameters, the joined Windows form, stays
  // empty.
  const Launch launch{
      .file = *environment.appimage,
      .arguments = update.installer.program_args,
      .parameters = {},
  };
  if (auto started = environment.starter->start(launch); !started) {
    if (environment.after_failed_start) environment.after_failed_start();
    return started;
  }
  environment.exit_process();
  return {};
}

}  // namespace zentik::updater
