/*
 * Answers true exactly when the updater reports a running AppImage.
 */
#include "src/update/installable.hpp"

#include "src/updater/platform.hpp"

namespace zentik::update {

bool updates_installable() {
  return updater::running_appimage().has_value();
}

}  // namespace zentik::update
