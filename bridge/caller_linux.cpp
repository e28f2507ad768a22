#include "bridge/caller.hpp"

namespace zentik::bridge::detail {

// WebKitGTK owns our private schemes outright ("ipc://localhost/"), and the program serves no
// page of its own. "velto.localhost" and "<scheme>.localhost" over http are then ordinary
// loopback names that any local web server can answer for, at any port: pages from there are
// remote like any other site's.
bool is_shell_page(const url::Url&, const OriginRules&) {
  return false;
}

}  // namespace zentik::bridge::detail
