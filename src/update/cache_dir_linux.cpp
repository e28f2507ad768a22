/*
 * Joins the two with the path operator, under which an absolute `identifier` would replace the
 * cache folder.
 */
#include "src/update/cache_dir.hpp"

#include "base/xdg_dirs_linux.hpp"

namespace zentik::update {

std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier) {
  if (auto cache = xdg::base_dir("XDG_CACHE_HOME", ".cache")) return *cache / identifier;
  return std::nullopt;
}

}  // namespace zentik::update
