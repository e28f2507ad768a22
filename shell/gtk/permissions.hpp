// What a window's pages may ask of the machine (notifications, camera, microphone, location),
// decided by the window's permission rule: allowed, asked of the user in a small dialog that
// names the page's origin, or denied. Notifications are the engine's, shown through the desktop's
// notification service; a click on one brings the window forward.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/window_options.hpp"

namespace zentik::shell::gtk {

// Connects `view`'s permission requests and notifications; `start_url`'s origin is granted
// notifications before its page runs when the rule allows them there.
void handle_permissions(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window,
                        const std::string& start_url, PermissionRule rule);

}  // namespace zentik::shell::gtk
