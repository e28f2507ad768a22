/*
 * Covers the pieces around the program's start: finding the autostart flag in the command line,
 * running work on a thread with a chosen stack, building the context, and ordering the extensions.
 * The thread tests bring values back through locals captured by reference, relying on the call to
 * return after the work is done. Failure shows in two ways: the thread runner returns an error,
 * while the context builder ends the process and so needs death tests.
 */
#include "src/lib/run.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "src/lib/context_thread.hpp"
#include "src/lib/extensions.hpp"

namespace zentik::app {
namespace {

struct AutostartCase {
  const char* name;
  std::vector<std::string> command_line;
  bool autostart;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const AutostartCase& row, std::ostream* out) {
  *out << row.name;
}

class StartedByAutostartTest : public ::testing::TestWithParam<AutostartCase> {};

TEST_P(StartedByAutostartTest, OnlyTheWholeArgumentCounts) {
  EXPECT_EQ(started_by_autostart(GetParam().command_line), GetParam().autostart);
}

// An argument counts only when it equals "--autostart" as a whole, case included. "WithNul" gives
// its length by hand: 11 characters of the flag, the NUL and an x make 13. Built from the bare
// literal, the string would stop at the NUL and equal the flag. The link contains the flag merely
// as a part.
INSTANTIATE_TEST_SUITE_P(
    Arguments, StartedByAutostartTest,
    ::testing::Values(
        AutostartCase{"Alone", {"/usr/bin/zentik", "--autostart"}, true},
        AutostartCase{"AmongOthers", {"/usr/bin/zentik", "--x", "--autostart", "y"}, true},
        AutostartCase{"Twice", {"/usr/bin/zentik", "--autostart", "--autostart"}, true},
        AutostartCase{"NoArguments", {"/usr/bin/zentik"}, false},
        AutostartCase{"EmptyCommandLine", {}, false},
        AutostartCase{"OtherCase", {"/usr/bin/zentik", "--AUTOSTART"}, false},
        AutostartCase{"WithValue", {"/usr/bin/zentik", "--autostart=true"}, false},
        AutostartCase{"SingleDash", {"/usr/bin/zentik", "-autostart"}, false},
        AutostartCase{"Padded", {"/usr/bin/zentik", " --autostart"}, false},
        AutostartCase{"WithNul", {"/usr/bin/zentik", std::string("--autostart\0x", 13)}, false},
        AutostartCase{
            "ALink", {"/usr/bin/zentik", "com.zentik.desktop://auth/callback#--autostart"}, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ProcessCommandLine, StartsWithTheProgram) {
  const auto command_line = process_command_line();
  ASSERT_FALSE(command_line.empty());
  // Tied to the name of the test binary, so renaming that target breaks this check. The directory
  // in front is left open, as it depends on how the test was started.
  EXPECT_TRUE(command_line.front().ends_with("unit_app")) << command_line.front();
}

std::size_t current_stack_size() {
  pthread_attr_t attributes;
  // A GNU extension that reads the attributes of a running thread. On failure the result is 0,
  // which fails the caller's minimum instead of passing unnoticed.
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  // `pthread_getattr_np` may allocate inside the attributes, so they are destroyed after a
  // successful read.
  pthread_attr_destroy(&attributes);
  return size;
}

TEST(RunOnThreadWithStack, RunsOnAThreadOfItsOwnWithTheStackAskedFor) {
  std::thread::id ran_on;
  std::size_t stack = 0;
  auto ran = run_on_thread_with_stack(kContextThreadStackBytes, [&] {
    ran_on = std::this_thread::get_id();
    stack = current_stack_size();
  });
  ASSERT_TRUE(ran) << ran.error().message;
  // A default id names no thread, so this shows that the work ran at all; the next line shows that
  // it ran somewhere else.
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // 8 MiB, or 8388608 bytes, written out instead of taken from the constant, so that lowering the
  // constant below it fails here. A larger stack is fine.
  EXPECT_GE(stack, std::size_t{8} * 1024 * 1024);
}

TEST(RunOnThreadWithStack, AThreadThatCannotBeMadeIsAnErrorAndNothingRuns) {
  bool ran = false;
  // On a 64-bit system this is close to 2^63 bytes, far more than can be mapped, so making the
  // thread fails.
  auto outcome = run_on_thread_with_stack(SIZE_MAX / 2, [&] { ran = true; });
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(outcome.error().message.empty());
  EXPECT_FALSE(ran);
}

bridge::AppContext built_context() {
  return bridge::AppContext::create(
             {"https://app.zentik.test", "https://updates.zentik.test/desktop/latest.json", ""},
             [] { return Result<bridge::Icon>(bridge::Icon{}); }, [](std::string_view) {})
      .value();
}

TEST(BuildContextOnThread, GivesTheBuiltContext) {
  const auto context =
      build_context_on_thread([] { return Result<bridge::AppContext>(built_context()); });
  EXPECT_EQ(context.app_url(), "https://app.zentik.test");
}

using BuildContextOnThreadDeathTest = ::testing::Test;

// GoogleTest runs suites whose name ends in DeathTest ahead of the others, before those start
// threads of their own.
TEST_F(BuildContextOnThreadDeathTest, APanicWhileBuildingEndsTheProgramWithStatus101) {
  // This style starts the test binary afresh for the child instead of only forking, which matters
  // where threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is anchored at both ends, so the child's stderr must hold this one line and
  // nothing else.
  EXPECT_EXIT((void)build_context_on_thread([]() -> Result<bridge::AppContext> {
                throw std::runtime_error("the icon table is broken");
              }),
              ::testing::ExitedWithCode(101),
              "^the generated context panicked during creation: the icon table is broken\n$");
  // A returned error must end the program just as the exception above does, with the same status
  // and wording.
  EXPECT_EXIT((void)build_context_on_thread(
                  []() -> Result<bridge::AppContext> { return fail("no frontend location"); }),
              ::testing::ExitedWithCode(101),
              "^the generated context panicked during creation: no frontend location\n$");
}

// The shell initialises the extensions in this order; the single-instance check must come
// before any other extension does anything, and all six must be there, the updater last.
TEST(ProgramExtensions, AllSixInTheirFixedOrder) {
  // Empty handlers and null pointers are enough, since the test asks the extensions for nothing
  // but their names. Designated initialisers have to follow the order in which the members are
  // declared.
  auto ordered = in_initialisation_order(ProgramExtensions{
      .single_instance = std::make_unique<desktop::SingleInstance>(
          desktop::ForwardedArgumentsHandler{}, desktop::SecondLaunchHandler{}),
      .link_scheme = std::make_unique<desktop::LinkSchemeRegistry>(
          std::nullopt, std::vector<std::string>{}, desktop::EmitEvent{}, nullptr),
      .opener = std::make_unique<desktop::SystemOpener>(),
      .window_state = std::make_unique<desktop::WindowState>(),
      .login_start = std::make_unique<desktop::LoginStartEntry>(nullptr),
      .updater = std::make_unique<update::UpdaterExtension>(),
  });
  std::vector<std::string> names;
  for (const auto& extension : ordered) {
    // Fatal, because `name()` is called through the pointer next.
    ASSERT_NE(extension, nullptr);
    names.emplace_back(extension->name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "deep-link", "opener",
                                             "window-state", "autostart", "updater"}));
}

}  // namespace
}  // namespace zentik::app
