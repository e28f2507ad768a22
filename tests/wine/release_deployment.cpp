// The deployment of the setup tests' releases of the program: they trust the tests' signer
// (make_test_signer.sh), and their web app and update server are on loopback where nothing
// answers. Under Wine a started program never gets past its window anyway (there is no web view
// runtime), but a kept update is installed before that, with the real signature check. Linked in
// place of the build's compiled-in values (bridge/context_deployment.cpp).
#include "bridge/context.hpp"
#include "signer_pubkey.h"

namespace zentik::bridge {

const Deployment& compiled_deployment() {
  static const Deployment deployment{
      "https://127.0.0.1:9",
      "https://127.0.0.1:9/desktop/latest.json",
      ZENTIK_TEST_SIGNER_PUBKEY,
  };
  return deployment;
}

}  // namespace zentik::bridge
