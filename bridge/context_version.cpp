// The program's version, from the build setting ZENTIK_VERSION. Alone in its file, so that a
// program built with another version (a test's older or newer release) can link its own
// definition instead: this object then stays in its archive.
#include "bridge/context.hpp"

namespace zentik::bridge {

std::string_view compiled_version() {
  return ZENTIK_PROGRAM_VERSION;
}

}  // namespace zentik::bridge
