// The application's system pieces on Windows: the command line as the program sees it, and the
// thread the context is built on.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "src/lib/command_line_win32.hpp"
#include "src/lib/context_thread.hpp"
#include "src/lib/run.hpp"

namespace zentik::app {
namespace {

// The command line is UTF-16, as Windows hands it over; the expected arguments are UTF-8 and begin
// with the program itself.
struct CommandLineCase {
  const char* name;
  const wchar_t* command_line;
  std::vector<std::string> arguments;
};

TEST(ArgumentsFromCommandLine, SplitsByTheSystemsRulesIntoUtf8) {
  // U+FFFD in UTF-8. Each unpaired surrogate becomes one of these, so a reversed pair gives two,
  // and "--autostart" with one attached no longer equals the option.
  const std::string replacement = "\xEF\xBF\xBD";
  // In the backslash row the program sees two backslashes before a quote: they collapse into one,
  // and the quote then opens a quoted part, which keeps "b c" together.
  const CommandLineCase cases[] = {
      {"autostart",
       L"C:\\Zentik\\zentik.exe --autostart",
       {"C:\\Zentik\\zentik.exe", "--autostart"}},
      {"quoted",
       L"\"C:\\Program Files\\Zentik\\zentik.exe\" \"com.zentik.desktop://auth/callback#a b\"",
       {"C:\\Program Files\\Zentik\\zentik.exe", "com.zentik.desktop://auth/callback#a b"}},
      {"backslashes before a quote", L"zentik.exe a\\\\\"b c\"", {"zentik.exe", "a\\b c"}},
      {"thai",
       L"zentik.exe \u0E40\u0E1B\u0E34\u0E14",
       {"zentik.exe", "\xE0\xB9\x80\xE0\xB8\x9B\xE0\xB8\xB4\xE0\xB8\x94"}},
      {"surrogate pair", L"zentik.exe \xD83D\xDE00", {"zentik.exe", "\xF0\x9F\x98\x80"}},
      // Windows lets unpaired surrogates through; they must neither crash the start nor turn
      // into one of the program's own arguments.
      {"unpaired high surrogate",
       L"zentik.exe --autostart\xD800",
       {"zentik.exe", "--autostart" + replacement}},
      {"unpaired low surrogate",
       L"zentik.exe \xDC00--autostart",
       {"zentik.exe", replacement + "--autostart"}},
      {"reversed pair", L"zentik.exe \xDE00\xD83D", {"zentik.exe", replacement + replacement}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(arguments_from_command_line(c.command_line), c.arguments) << c.name;
  }
}

// The path may name the program with or without its extension, so both endings are accepted.
bool ends_with_program_name(const std::string& path) {
  return path.ends_with("unit_app_win32.exe") || path.ends_with("unit_app_win32");
}

TEST(ArgumentsFromCommandLine, AnEmptyCommandLineIsTheRunningProgram) {
  // An empty string gives one argument and not none, so front() has something to read.
  const auto arguments = arguments_from_command_line(L"");
  ASSERT_EQ(arguments.size(), 1u);
  EXPECT_TRUE(ends_with_program_name(arguments.front())) << arguments.front();
}

TEST(ProcessCommandLine, StartsWithTheProgram) {
  const auto command_line = process_command_line();
  ASSERT_FALSE(command_line.empty());
  EXPECT_TRUE(ends_with_program_name(command_line.front())) << command_line.front();
}

// Measures the calling thread, so it has to be called from inside the thread under test. The range
// is the address space reserved for the stack, not the memory in use.
std::size_t current_stack_size() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  return high - low;
}

TEST(RunOnThreadWithStack, RunsOnAThreadOfItsOwnWithTheStackAskedFor) {
  // The lambda writes these by reference and they are read straight after the call, which
  // therefore has to return only once the thread has finished.
  std::thread::id ran_on;
  std::size_t stack = 0;
  auto ran = run_on_thread_with_stack(kContextThreadStackBytes, [&] {
    ran_on = std::this_thread::get_id();
    stack = current_stack_size();
  });
  ASSERT_TRUE(ran) << ran.error().message;
  // A default id would mean that the function never ran.
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // At least, not exactly: the system may round a reservation up.
  EXPECT_GE(stack, kContextThreadStackBytes);
}

TEST(RunOnThreadWithStack, AThreadThatCannotBeMadeIsAnErrorAndNothingRuns) {
  bool ran = false;
  // Far more stack than a process can reserve. The failure must come back as an error, without
  // running the function on the calling thread instead.
  auto outcome = run_on_thread_with_stack(SIZE_MAX / 2, [&] { ran = true; });
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(outcome.error().message.empty());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zentik::app
