// The tests' build of the program runs with the invoke key in ZENTIK_E2E_INVOKE_KEY, when that is
// set: a page cannot read the key (the call script keeps it from every page object), yet the
// tests send calls of their own, with the right key and with wrong ones. Linked in place of
// bridge/program_invoke_key.cpp, as loopback_deployment.cpp is for the deployment.
#include <cstdlib>
#include <string>

#include "bridge/invoke_key.hpp"

namespace zentik::bridge {

std::string program_invoke_key() {
  const char* known = std::getenv("ZENTIK_E2E_INVOKE_KEY");
  return known != nullptr && *known != '\0' ? std::string(known) : make_invoke_key();
}

}  // namespace zentik::bridge
