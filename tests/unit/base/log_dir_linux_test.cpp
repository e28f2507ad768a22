#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/log.hpp"

namespace zentik {
namespace {

// Sets or unsets a variable for one test, and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LogDefaultFile, IsInTheXdgStateFolder) {
  const struct {
    const char* state_home;
    const char* expected;
  } cases[] = {
      {"/state", "/state/com.zentik.desktop/zentik.log"},
      {nullptr, "/home/u/.local/state/com.zentik.desktop/zentik.log"},
      // The XDG rules: a relative value is no value.
      {"relative/state", "/home/u/.local/state/com.zentik.desktop/zentik.log"},
  };
  const ScopedEnv home("HOME", "/home/u");
  for (const auto& c : cases) {
    const ScopedEnv state("XDG_STATE_HOME", c.state_home);
    const auto file = log::default_file("com.zentik.desktop");
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->string(), c.expected);
  }
}

}  // namespace
}  // namespace zentik
