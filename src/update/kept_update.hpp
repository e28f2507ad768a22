// The kept update: a copy of the last downloaded, verified update in the cache directory's
// "update" folder, so that an update is not lost when the program ends some other way than
// through the tray. It is consumed at the next start: installed when still newer, removed always.
//
//   package.bin   the package, byte for byte (written first, through package.part)
//   release.json  the manifest as the server sent it, compact (written last, through
//                 release.part): its presence marks a complete kept update
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "src/update/config.hpp"
#include "src/update/report.hpp"
#include "src/updater/available_update.hpp"
#include "src/updater/handoff.hpp"

namespace zentik::update {

inline constexpr std::string_view kKeptUpdateDirName = "update";
inline constexpr std::string_view kReleaseFile = "release.json";
inline constexpr std::string_view kPackageFile = "package.bin";

// `cache_dir`/update
[[nodiscard]] std::filesystem::path kept_update_dir(const std::filesystem::path& cache_dir);

// Replaces whatever `dir` held with this update. Each file is synced before it is renamed into
// place, so neither a killed process nor a lost power supply can leave a release.json beside a
// package that is not whole.
[[nodiscard]] Result<void> keep_update(const std::filesystem::path& dir,
                                       const updater::AvailableUpdate& update,
                                       std::span<const std::uint8_t> package);

// Deletes `dir` and everything in it; failures are ignored.
void remove_kept_update(const std::filesystem::path& dir);

// The first step of start-up: reads the kept update, removes it, and hands it to the installer
// when it is usable, newer than the running program and verifies (the process then ends inside,
// with status 0). A missing or damaged kept update is removed silently; later failures are
// reported with "could not read the kept update: " or "could not install the kept update: ".
void install_at_start(const UpdateConfig& config,
                      const std::optional<std::filesystem::path>& cache_dir,
                      const updater::HandoffEnvironment& environment, const Report& report);

}  // namespace zentik::update
