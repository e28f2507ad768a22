/*
 * Turns the build's generated text constants into one Deployment, made on the first call and
 * shared by later ones.
 */
#include "bridge/context.hpp"
#include "bridge/generated/deployment.hpp"

namespace zentik::bridge {

const Deployment& compiled_deployment() {
  static const Deployment deployment{
      std::string(generated::kAppUrl),
      std::string(generated::kUpdateManifestUrl),
      std::string(generated::kUpdaterPubkey),
  };
  return deployment;
}

}  // namespace zentik::bridge
