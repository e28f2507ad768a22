// The app's notifications on the real program: allowed without asking, shown through the
// desktop's notification service (the test's own, desktop_services.hpp), and a click on one
// brings the main window forward.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/e2e/app/app_harness.hpp"
#include "tests/e2e/app/desktop_services.hpp"

namespace zentik::e2e::app {
namespace {

TEST(NotificationTest, TheAppNotifiesWithoutAskingAndAClickBringsTheWindowForward) {
  // Declared before the program, so the service is there when the program starts and, as locals
  // are destroyed in reverse order, outlives it.
  DesktopServices services;
  ASSERT_TRUE(services.ready()) << "the test's notification service has no session bus";
  UserFolders folders;
  AppServer server("harness.html");
  ASSERT_TRUE(server.ok());
  Program program(folders, Program::Options{{}, true, {}});
  const auto ready = server.wait_ready();
  ASSERT_TRUE(ready) << program.error_output();
  const std::string page = ready->value("page", "");

  // Read before anything in the test calls requestPermission, so "granted" is the state the page
  // starts with.
  const auto before = server.eval(page, "return Notification.permission;");
  EXPECT_EQ(before["value"], "granted") << before;

  // The click count lives on window because each eval is a separate piece of code: the last check
  // reads it long after `n` has gone out of scope.
  const auto shown = server.eval(page,
                                 "window.__clicked = 0;"
                                 "const n = new Notification('New message', { body: 'from Ada' });"
                                 "n.onclick = () => { window.__clicked += 1; }; return true;");
  ASSERT_EQ(shown["ok"], true) << shown;
  // The page's script can return before the notice reaches the service, so front() is read only
  // once the list is non-empty.
  ASSERT_TRUE(wait_until([&] { return !services.notices().empty(); })) << program.error_output();
  const Notice notice = services.notices().front();
  EXPECT_EQ(notice.summary, "New message");
  EXPECT_EQ(notice.body, "from Ada");

  // Minimized first, and waited for: otherwise the check after the click would pass on a window
  // that had never left.
  ASSERT_EQ(server.invoke(page, "plugin:window|minimize")["ok"], true);
  ASSERT_TRUE(wait_until([] { return main_window() && main_window()->minimized(); }));
  services.click(notice.id);
  EXPECT_TRUE(wait_until([] { return main_window() && !main_window()->minimized(); }));
  EXPECT_TRUE(
      wait_until([&] { return server.eval(page, "return window.__clicked;")["value"] == 1; }));
}

}  // namespace
}  // namespace zentik::e2e::app
