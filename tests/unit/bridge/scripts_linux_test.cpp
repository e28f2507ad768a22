#include <gtest/gtest.h>

#include "bridge/scripts.hpp"

namespace zentik::bridge {
namespace {

// WebKitGTK owns the private scheme; paths are POSIX paths.
TEST(PlatformScriptParams, SchemeAddressAndPosixPaths) {
  const ScriptParams params = platform_script_params();
  EXPECT_EQ(params.address, SchemeAddress::scheme);
  EXPECT_EQ(params.path_separator, "/");
  EXPECT_EQ(params.path_delimiter, ":");
}

}  // namespace
}  // namespace zentik::bridge
