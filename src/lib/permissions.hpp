// What the app's pages may ask of the machine. The user installed the app, so its origin shows
// notifications without asking; camera, microphone and location are the user's to give, and only
// the app's origin may ask for them. Everything else, and every other origin, is denied.
#pragma once

#include "base/url/url.hpp"
#include "shell/window_options.hpp"

namespace zentik::app {

[[nodiscard]] shell::PermissionRule make_permission_rule(const url::Url& app_url);

}  // namespace zentik::app
