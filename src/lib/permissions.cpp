#include "src/lib/permissions.hpp"

#include <string>

namespace zentik::app {

shell::PermissionRule make_permission_rule(const url::Url& app_url) {
  return [app = app_url.origin()](shell::PermissionKind kind, const std::string& page_url) {
    const auto page = url::Url::parse(page_url);
    if (!page || page->origin() != app) return shell::PermissionVerdict::deny;
    switch (kind) {
      case shell::PermissionKind::notifications:
        return shell::PermissionVerdict::allow;
      case shell::PermissionKind::camera:
      case shell::PermissionKind::microphone:
      case shell::PermissionKind::geolocation:
        return shell::PermissionVerdict::ask;
      case shell::PermissionKind::other:
        break;
    }
    return shell::PermissionVerdict::deny;
  };
}

}  // namespace zentik::app
