#include "base/windows_error_win32.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zentik {
namespace {

// One form for every Windows code: the system's words, then the code as an HRESULT; the
// context first when there is one. Codes the system has no words for still say which they are.
TEST(WindowsError, NamesTheCodeAfterTheSystemsWords) {
  const std::string not_found = windows_error_text(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(not_found.empty());
  EXPECT_NE(not_found.back(), '\n');
  EXPECT_NE(not_found.back(), ' ');
  EXPECT_EQ(windows_error_text(0x8BADF00Du), "system error 2343432205");

  const struct {
    const char* name;
    Error error;
    std::string message;
  } cases[] = {
      {"a Win32 code", windows_error(ERROR_FILE_NOT_FOUND), not_found + " (0x80070002)"},
      {"with its context", windows_error(ERROR_FILE_NOT_FOUND, "program path"),
       "program path: " + not_found + " (0x80070002)"},
      {"the same code as an HRESULT", hresult_error(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)),
       not_found + " (0x80070002)"},
      {"success is a code too", windows_error(ERROR_SUCCESS),
       windows_error_text(0) + " (0x00000000)"},
      {"no words", hresult_error(static_cast<HRESULT>(0x8BADF00Du), "start"),
       "start: system error 2343432205 (0x8BADF00D)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message, c.message) << c.name;
}

}  // namespace
}  // namespace zentik
