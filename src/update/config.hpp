// What the update subsystem needs to know, gathered by the application from its context.
#pragma once

#include <string>

#include "src/updater/settings.hpp"

namespace zentik::update {

struct UpdateConfig {
  updater::Settings settings;
  std::string manifest_url;  // `UPDATE_MANIFEST_URL`, the one endpoint
};

}  // namespace zentik::update
