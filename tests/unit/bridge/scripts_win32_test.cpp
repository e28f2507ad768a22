#include <gtest/gtest.h>

#include "bridge/scripts.hpp"

namespace zentik::bridge {
namespace {

// The Edge web view reaches the private scheme as a subdomain of localhost; paths are Windows
// paths.
TEST(PlatformScriptParams, SubdomainAddressAndWindowsPaths) {
  const ScriptParams params = platform_script_params();
  EXPECT_EQ(params.address, SchemeAddress::subdomain);
  EXPECT_EQ(params.path_separator, "\\");
  EXPECT_EQ(params.path_delimiter, ";");
  EXPECT_EQ(private_scheme_address(params.address, "ipc"), "http://ipc.localhost/");
}

}  // namespace
}  // namespace zentik::bridge
