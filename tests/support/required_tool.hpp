// A test that needs a tool the machine lacks: skipped with a word on how to install it, except in
// CI (the `CI` variable set and not "false" or "0"), where the same gap is a failure. A run
// without the tool must not look green while what the tool checks went unchecked.
//
//   void SetUp() override {
//     if (!signer) ZENTIK_NEEDS_TOOL("minisign", why);
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace zentik::test_support {

inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string_view value(ci);
  return !value.empty() && value != "false" && value != "0";
}

// What a skip or failure for the missing `tool` (a Debian package of the same name) says.
inline std::string missing_tool_message(std::string_view tool, std::string_view why) {
  std::string text(why);
  if (running_in_ci()) {
    text += "; in CI a missing tool is a failure: tools/install-deps installs ";
  } else {
    text += "; these tests need it: install it with tools/install-deps or apt-get install ";
  }
  text += tool;
  return text;
}

}  // namespace zentik::test_support

// In a function that returns void (SetUp, a test body): fails in CI, skips elsewhere.
#define ZENTIK_NEEDS_TOOL(tool, why)                                               \
  do {                                                                             \
    if (::zentik::test_support::running_in_ci()) {                                 \
      GTEST_FAIL() << ::zentik::test_support::missing_tool_message((tool), (why)); \
    } else {                                                                       \
      GTEST_SKIP() << ::zentik::test_support::missing_tool_message((tool), (why)); \
    }                                                                              \
  } while (false)
