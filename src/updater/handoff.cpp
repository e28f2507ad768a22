/*
 * Puts a Windows update package on disk and starts it as an installer.
 * hand_off_to_windows_installer() first determines the package's kind, then makes a fresh
 * directory, and either extracts an archive there or writes the package as a single file. The
 * resulting path decides which command line is built. The clean-up callback, the start and the
 * process exit follow in that order, and a failure before the clean-up leaves the running program
 * as it was.
 */
#include "src/updater/handoff.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "base/random.hpp"
#include "base/zip.hpp"
#include "src/updater/installer_command_line.hpp"
#include "src/updater/package_kind.hpp"

namespace zentik::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 62 characters in six places give about 56.8 billion names.
constexpr std::size_t kRandomLength = 6;
// A name that is taken is tried again with new letters; this many times is far beyond chance.
constexpr int kDirectoryAttempts = 32;

std::string random_alphanumeric(std::size_t length) {
  // 248 is the largest multiple of 62 below 256: bytes above it are drawn again, so every
  // character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kAlphanumeric.size();
  std::string out;
  while (out.size() < length) {
    std::array<std::uint8_t, 16> bytes;
    random::fill(bytes);
    for (const auto byte : bytes) {
      // Byte 247 gives index 61, the '9', while 248 would wrap round to 'A' and is dropped. Bytes
      // left over once the length is reached are dropped too.
      if (byte >= kLimit || out.size() == length) continue;
      out += kAlphanumeric[byte % kAlphanumeric.size()];
    }
  }
  return out;
}

std::string display(const fs::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

Result<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) {
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closed before the test below, because the last buffered bytes may fail only when flushed and
    // the destructor would not report it.
    out.close();
  }
  if (!out) return fail("could not write " + display(path) + ": " + std::strerror(errno));
  return {};
}

// The first extracted file whose extension is exe or msi.
std::optional<fs::path> find_installer(const std::vector<fs::path>& files) {
  for (const auto& file : files) {
    const auto extension = file.extension();
    if (extension == ".exe" || extension == ".msi") return file;
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

Result<fs::path> make_updater_dir(const fs::path& temp_dir, std::string_view product_name,
                                  std::string_view version) {
  const std::string prefix = std::string(product_name) + "-" + std::string(version) + "-updater-";
  std::error_code error;
  for (int attempt = 0; attempt < kDirectoryAttempts; ++attempt) {
    fs::path dir = temp_dir / (prefix + random_alphanumeric(kRandomLength));
    // True only for a directory made by this very call. False without an error means the directory
    // was already there, which is worth another name; a real error, such as a missing temp_dir,
    // ends the loop.
    if (fs::create_directory(dir, error)) return dir;
    if (error) break;
  }
  // No error after the loop means that every attempt met a taken name.
  if (!error) error = std::make_error_code(std::errc::file_exists);
  return fail("could not create a directory for the installer in " + display(temp_dir) + ": " +
              error.message());
}

std::string start_failure_message(long long code,
                                  const std::function<std::string(int)>& system_message) {
  // Codes 26 to 32 have ShellExecuteW's own meanings, so the system's text would mislead: its 32
  // is a sharing violation, here it is a missing DLL. For 0 the system's text would speak of
  // success.
  switch (code) {
    case 0:
      return "the system is out of memory or resources";
    case 2:
    case 3:
    case 5:
    case 8:
    case 11:
      return system_message(static_cast<int>(code));
    case 26:
      return "a sharing violation occurred";
    case 27:
    case 31:
      return "no application is associated with the installer";
    case 28:
    case 29:
    case 30:
      return "the DDE transaction failed";
    case 32:
      return "the specified DLL was not found";
    default:
      return "ShellExecuteW failed with code " + std::to_string(code);
  }
}

}  // namespace detail

Result<void> hand_off_to_windows_installer(const AvailableUpdate& update,
                                           std::span<const std::uint8_t> package,
                                           const HandoffEnvironment& environment) {
  auto kind = package_kind(package);
  if (!kind) return std::unexpected(std::move(kind.error()));
  // Refused before anything is written to disk.
  if (*kind == PackageKind::appimage) return fail("invalid updater binary format");

  if (environment.temp_dir.empty()) {
    return fail("could not find the temporary directory for the installer: " +
                (environment.temp_dir_problem.empty() ? std::string("none is set")
                                                      : environment.temp_dir_problem));
  }
  auto dir =
      detail::make_updater_dir(environment.temp_dir, environment.product_name, update.version);
  if (!dir) return std::unexpected(std::move(dir.error()));

  const std::string base = environment.product_name + "-" + update.version + "-installer";
  fs::path installer;
  if (*kind == PackageKind::archive) {
    auto files = zip::extract(package, *dir);
    if (!files) return std::unexpected(std::move(files.error()));
    auto found = find_installer(*files);
    if (!found) return fail("binary for the current target not found in the archive");
    installer = std::move(*found);
  } else {
    // A setup program for 1.4.0 becomes "Zentik-1.4.0-installer.exe". The extension matters, since
    // the choice of launch below depends on it.
    installer = *dir / (base + (*kind == PackageKind::setup_program ? ".exe" : ".msi"));
    if (auto written = write_file(installer, package); !written) return written;
  }

  // Goes by the extension and not by the kind, as an archive may have held either sort of
  // installer.
  const Launch launch =
      installer.extension() == ".exe"
          ? setup_program_launch(installer, update.installer)
          : windows_installer_launch(installer, update.installer, environment.system_root);
  // Runs before the start so that the installer does not meet an instance lock still held; after a
  // failed start the second callback takes it back. Both callbacks may be empty, but starter and
  // exit_process are used untested and must be set.
  if (environment.before_exit) environment.before_exit();
  if (auto started = environment.starter->start(launch); !started) {
    if (environment.after_failed_start) environment.after_failed_start();
    return started;
  }
  environment.exit_process();
  return {};
}

}  // namespace zentik::updater
