/*
 * Runs one permission rule, built for a single origin, over a table of requests and checks the
 * verdict for each. The verdict depends on two things: the kind of permission, and whether the
 * asking page's origin equals the app's in scheme, host and port.
 */
#include "src/lib/permissions.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zentik::app {
namespace {

using shell::PermissionKind;
using shell::PermissionVerdict;

TEST(PermissionRule, TheAppsOriginNotifiesAndAsksEverythingElseIsDenied) {
  const auto rule = make_permission_rule(*url::Url::parse("https://app.zentik.example"));
  // The path and fragment of a page play no part, as /inbox#x shows. On the app's own origin the
  // kind `other` is still denied.
  const struct {
    PermissionKind kind;
    std::string page;
    PermissionVerdict verdict;
  } cases[] = {
      {PermissionKind::notifications, "https://app.zentik.example/inbox#x",
       PermissionVerdict::allow},
      {PermissionKind::camera, "https://app.zentik.example/call", PermissionVerdict::ask},
      {PermissionKind::microphone, "https://app.zentik.example/", PermissionVerdict::ask},
      {PermissionKind::geolocation, "https://app.zentik.example/map", PermissionVerdict::ask},
      {PermissionKind::other, "https://app.zentik.example/", PermissionVerdict::deny},
      // Another origin: another host, scheme or port, a lookalike, no URL at all.
      {PermissionKind::notifications, "https://evil.example/", PermissionVerdict::deny},
      {PermissionKind::camera, "http://app.zentik.example/", PermissionVerdict::deny},
      {PermissionKind::geolocation, "https://app.zentik.example:8443/", PermissionVerdict::deny},
      {PermissionKind::notifications, "https://app.zentik.example.evil.example/",
       PermissionVerdict::deny},
      {PermissionKind::notifications, "about:blank", PermissionVerdict::deny},
      {PermissionKind::microphone, "", PermissionVerdict::deny},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rule(c.kind, c.page), c.verdict) << c.page << " " << static_cast<int>(c.kind);
  }
}

}  // namespace
}  // namespace zentik::app
