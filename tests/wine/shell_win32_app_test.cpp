// The Win32 application: its message loop, tasks posted from other threads, and its profile
// folder.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "shell_win32_support.hpp"

namespace zentik::shell::win32 {
namespace {

using testing::make_app;

TEST(Win32App, TasksFromOtherThreadsRunOnTheMainThreadInOrder) {
  const DWORD main_thread = ::GetCurrentThreadId();
  // Both vectors go without a lock because the posted tasks alone write them, all on the main
  // thread, and the test reads them after the loop has ended.
  std::vector<int> order;
  std::vector<DWORD> ran_on;
  DWORD answered_on = 0;
  std::jthread poster;
  auto app = make_app(AppBuilder().setup([&](App& running) -> Result<void> {
    poster = std::jthread([&] {
      for (int i = 0; i < 50; ++i) {
        // `i` is captured by value: the task may run after the loop has moved on.
        running.post([&order, &ran_on, i] {
          order.push_back(i);
          ran_on.push_back(::GetCurrentThreadId());
        });
      }
      // Waits for a value computed on the main thread, after the tasks before it.
      auto answer = running.run_on_main_thread(
          [&order] { return order.size() == 50 ? ::GetCurrentThreadId() : DWORD{0}; });
      // Stays 0, which is no valid thread id, if the call fails or ran before all 50 tasks.
      if (answer) answered_on = *answer;
      running.exit(7);  // from this thread: the loop must still hear it
    });
    return {};
  }));
  ASSERT_TRUE(app);
  auto status = app->run();
  // Joining first makes the write to `answered_on` visible here and ends the thread's use of
  // `running` before the app is destroyed.
  poster.join();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, 7);
  EXPECT_EQ(answered_on, main_thread);
  // Stops the test before a short vector is indexed out of range.
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  for (DWORD thread : ran_on) EXPECT_EQ(thread, main_thread);
}

TEST(Win32App, ASetupErrorEndsTheLoopWithItsMessage) {
  // Building succeeds; the setup's error comes back from run(), with a prefix added.
  auto app = make_app(AppBuilder().setup([](App&) -> Result<void> { return fail("no luck"); }));
  ASSERT_TRUE(app);
  auto status = app->run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Failed to setup app: no luck");
}

TEST(Win32App, TheProfileLivesInTheLocalApplicationDataFolder) {
  auto app = make_app();
  ASSERT_TRUE(app);
  PWSTR local = nullptr;
  ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
  const std::filesystem::path expected = std::filesystem::path(local) / testing::kIdentifier;
  ::CoTaskMemFree(local);
  EXPECT_EQ(app->profile_dir(), expected);
  // The folder must already exist after building, as run() is not called here.
  EXPECT_TRUE(std::filesystem::is_directory(app->profile_dir()));
}

}  // namespace
}  // namespace zentik::shell::win32
