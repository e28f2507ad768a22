// The key of this run of the program, on its own so that a build for tests can link a known one in
// its place (tests/e2e/app/known_invoke_key.cpp): the page cannot read the key, so a test that
// must send calls of its own has to know it from elsewhere.
#include "bridge/invoke_key.hpp"

namespace zentik::bridge {

std::string program_invoke_key() {
  return make_invoke_key();
}

}  // namespace zentik::bridge
