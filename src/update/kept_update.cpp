#include "src/update/kept_update.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "base/json.hpp"
#include "src/update/durable_file.hpp"
#include "src/updater/client.hpp"

namespace zentik::update {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes through the ".part" name and renames into place.
Result<void> write_through_part(const fs::path& dir, std::string_view name,
                                std::span<const std::uint8_t> bytes) {
  const fs::path final_path = dir / name;
  const fs::path part = fs::path(final_path).replace_extension("part");
  if (auto written = detail::write_file_synced(part, bytes); !written) return written;
  return detail::rename_synced(part, final_path);
}

struct Kept {
  json::Document release;
  std::vector<std::uint8_t> package;
};

// Everything or nothing: a kept update without either file, or with a release.json that is not
// JSON, is not usable.
std::optional<Kept> read_kept(const fs::path& dir) {
  auto release_text = detail::read_file(dir / kReleaseFile);
  if (!release_text) return std::nullopt;
  auto release = json::parse_document(
      std::string_view(reinterpret_cast<const char*>(release_text->data()), release_text->size()));
  if (!release) return std::nullopt;
  auto package = detail::read_file(dir / kPackageFile);
  if (!package) return std::nullopt;
  return Kept{std::move(*release), std::move(*package)};
}

}  // namespace

fs::path kept_update_dir(const fs::path& cache_dir) {
  return cache_dir / kKeptUpdateDirName;
}

Result<void> keep_update(const fs::path& dir, const updater::AvailableUpdate& update,
                         std::span<const std::uint8_t> package) {
  remove_kept_update(dir);
  if (auto created = detail::create_directories_synced(dir); !created) return created;
  // The package first and the release last: release.json is what marks the copy as complete.
  if (auto kept = write_through_part(dir, kPackageFile, package); !kept) return kept;
  const std::string release = json::to_compact_string(update.raw_manifest);
  return write_through_part(dir, kReleaseFile, as_bytes(release));
}

void remove_kept_update(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

void install_at_start(const UpdateConfig& config, const std::optional<fs::path>& cache_dir,
                      const updater::HandoffEnvironment& environment, const Report& report) {
  if (!cache_dir) return;
  const fs::path dir = kept_update_dir(*cache_dir);
  auto kept = read_kept(dir);
  // Consumed whatever it holds, so that a kept update that fails now does not fail at every start.
  remove_kept_update(dir);
  if (!kept) return;

  auto client = updater::UpdateClient::build(config.settings, {config.manifest_url});
  if (!client) {
    report(std::string(kCouldNotReadKept) + client.error().message);
    return;
  }
  auto update = updater::select(client->settings(), kept->release.root());
  if (!update) {
    report(std::string(kCouldNotReadKept) + update.error().message);
    return;
  }
  if (!*update) return;  // not newer: most likely installed in the meantime

  auto installed = updater::verify(**update, kept->package);
  if (installed) installed = updater::hand_off(**update, kept->package, environment);
  if (!installed) report(std::string(kCouldNotInstallKept) + installed.error().message);
}

}  // namespace zentik::update
