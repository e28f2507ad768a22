// The deployment of the tests' and the benchmarks' builds of the program: the hosted application
// is their own web server on loopback, at the port ZENTIK_LOOPBACK_APP_PORT. Linked in place of
// the build's compiled-in values (bridge/context_deployment.cpp), whose object then stays in its
// archive: nothing else of it is needed. Were it ever pulled in, the link would fail on the
// duplicate definition rather than pick one in silence.
#include <string>

#include "bridge/context.hpp"

#define ZENTIK_STRINGIFY_(x) #x
#define ZENTIK_STRINGIFY(x) ZENTIK_STRINGIFY_(x)

namespace zentik::bridge {

const Deployment& compiled_deployment() {
  static const Deployment deployment{
      "http://127.0.0.1:" ZENTIK_STRINGIFY(ZENTIK_LOOPBACK_APP_PORT),
      "http://127.0.0.1:" ZENTIK_STRINGIFY(ZENTIK_LOOPBACK_APP_PORT) "/desktop/latest.json",
      "",
  };
  return deployment;
}

}  // namespace zentik::bridge
