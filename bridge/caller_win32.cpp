#include <algorithm>

#include "bridge/caller.hpp"

namespace zentik::bridge::detail {

// The Edge web view reaches the shell's own pages and private schemes as http(s) hosts under
// "localhost", so those hosts are the shell's here.
bool is_shell_page(const url::Url& page, const OriginRules& rules) {
  const std::string_view builtin_scheme = page.scheme() == "https" ? "https" : "http";
  if (page.scheme() != builtin_scheme) return false;
  const std::string hostname = page.hostname();
  if (hostname == kBuiltinPageHost) return true;
  return std::ranges::any_of(rules.private_schemes, [&hostname](const std::string& scheme) {
    return hostname == scheme + ".localhost";
  });
}

}  // namespace zentik::bridge::detail
