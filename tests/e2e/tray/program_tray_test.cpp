// The program's tray as a desktop meets it: a StatusNotifierWatcher of our own sees the item
// register, a host's calls read the tooltip, icon and menu and choose items, and X11 tells what
// became of the window. Without a watcher the icon sits in an XEmbed tray (trayer).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/support/e2e.hpp"
#include "tests/e2e/tray/tray_peers.hpp"

namespace zentik::e2e::tray {
namespace {

namespace fs = std::filesystem;

// The real program once it is built; until then the stand-in with the same units.
#ifdef ZENTIK_PROGRAM
constexpr const char* kProgram = ZENTIK_PROGRAM;
#else
constexpr const char* kProgram = ZENTIK_TRAY_APP;
#endif
// Names the folder of the window-state file under the user's config root and begins the name by
// which the XEmbed icon is found.
constexpr const char* kIdentifier = "com.zentik.desktop";

// One language's menu labels, with the code that start() puts into LANGUAGE. The tests find
// entries by these exact texts; quit and quit_and_update are the same fourth entry before and
// after it is relabelled.
struct Texts {
  const char* language;
  const char* open;
  const char* start_at_login;
  const char* quit;
  const char* quit_and_update;
};

constexpr Texts kEnglish{"en", "Open Zentik", "Start at login", "Quit Zentik",
                         "Quit and update Zentik"};
constexpr Texts kThai{"th", "เปิด Zentik", "เปิดเมื่อเข้าสู่ระบบ", "ออกจาก Zentik", "ออกและอัปเดต Zentik"};
constexpr Texts kJapanese{"ja", "Zentikを開く", "ログイン時に開く", "Zentikを終了",
                          "終了してZentikをアップデート"};

// Keeps both config roots inside a temporary folder of its own, so an autostart entry or window
// state left by one test cannot change what the next one finds.
class ProgramTray : public ::testing::Test {
 protected:
  // The program, with its folders in this test's own place: the autostart roots (machine-wide:
  // the first of XDG_CONFIG_DIRS; the user's: XDG_CONFIG_HOME) and the window-state file.
  std::unique_ptr<Child> start(const std::vector<std::string>& arguments,
                               const std::string& language = "en",
                               std::map<std::string, std::string> environment = {},
                               const char* program = kProgram) {
    // These three replace values the caller passed under the same names; other variables, such as
    // ZENTIK_TEST_RELABEL, go through as given.
    environment["LANGUAGE"] = language;
    environment["XDG_CONFIG_DIRS"] = machine_config().string();
    environment["XDG_CONFIG_HOME"] = user_config().string();
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto child = std::make_unique<Child>(argv, environment);
    EXPECT_TRUE(child->started());
    return child;
  }

  fs::path machine_config() const { return dir_.path() / "xdg"; }
  fs::path user_config() const { return dir_.path() / "config"; }
  fs::path screenshots() const { return fs::path(ZENTIK_BINARY_DIR) / "e2e-screenshots"; }
  // An entry under either root counts, so false means that both are free of it.
  bool autostart_entry_exists() const {
    return fs::exists(machine_config() / "autostart" / "Zentik.desktop") ||
           fs::exists(user_config() / "autostart" / "Zentik.desktop");
  }

  TempDir dir_;
};

// The watcher is a fixture member, so it is up before a test body starts the program; if it is not
// ready, the failed assertion in SetUp keeps the body from running.
class ProgramTrayWithWatcher : public ProgramTray {
 protected:
  void SetUp() override { ASSERT_TRUE(watcher_.ready()) << "the watcher did not start"; }

  Watcher watcher_;
};

// Checks the order as well as the texts: open, the check mark, a separator, quit. The mark must be
// off, which holds for a program started on fresh folders. The size assertion leaves only this
// function, so the calling test goes on after it fails.
void expect_menu(SniClient& item, const Texts& texts, const char* quit_text) {
  const auto menu = item.menu();
  ASSERT_EQ(menu.size(), 4u) << item.last_error();
  EXPECT_EQ(menu[0].label, texts.open);
  EXPECT_EQ(menu[0].type, "");
  EXPECT_EQ(menu[1].label, texts.start_at_login);
  EXPECT_EQ(menu[1].toggle_type, "checkmark");
  EXPECT_EQ(menu[1].toggle_state, 0);
  EXPECT_EQ(menu[2].type, "separator");
  EXPECT_EQ(menu[3].label, quit_text);
  for (const auto& entry : menu) EXPECT_TRUE(entry.enabled);
}

TEST_F(ProgramTrayWithWatcher, ShowsTheTooltipTheIconAndTheMenuInTheUsersLanguage) {
  for (const Texts& texts : {kEnglish, kThai, kJapanese}) {
    SCOPED_TRACE(texts.language);
    auto program = start({"--autostart"}, texts.language);
    auto registered = watcher_.wait_registered();
    ASSERT_TRUE(registered) << "the item never registered";
    EXPECT_EQ(registered->menu_at_registration, "4") << "a host reading the menu at once";
    SniClient item(*registered);

    auto tooltip = item.property("ToolTip");
    ASSERT_TRUE(tooltip) << item.last_error();
    const gchar* title = nullptr;
    // The title is the third field of the tooltip tuple. "&s" lends the text without copying it,
    // so tooltip has to outlive title.
    g_variant_get_child(tooltip.get(), 2, "&s", &title);
    EXPECT_STREQ(title, "Zentik");

    auto pixmaps = item.property("IconPixmap");
    ASSERT_TRUE(pixmaps) << item.last_error();
    ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
    VariantPtr pixmap(g_variant_get_child_value(pixmaps.get(), 0));
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    // "@ay" hands out a new reference to the byte array, which owned_bytes takes over just below.
    g_variant_get(pixmap.get(), "(ii@ay)", &width, &height, &bytes);
    VariantPtr owned_bytes(bytes);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    // Four bytes for each pixel: 32 * 32 * 4 = 4096.
    EXPECT_EQ(g_variant_n_children(bytes), 32u * 32u * 4u);

    auto item_is_menu = item.property("ItemIsMenu");
    ASSERT_TRUE(item_is_menu);
    EXPECT_FALSE(g_variant_get_boolean(item_is_menu.get()));
    expect_menu(item, texts, texts.quit);

    // Each round quits its own program and waits for the exit, so the next language does not start
    // beside an item that is still there.
    auto quit = item.menu_entry(texts.quit);
    ASSERT_TRUE(quit);
    ASSERT_TRUE(item.click(quit->id)) << item.last_error();
    EXPECT_EQ(program->wait_exit(), 0);
  }
}

TEST_F(ProgramTrayWithWatcher, MenuOpensTheWindowTurnsStartAtLoginOnAndOffAndQuits) {
  auto program = start({"--autostart"});
  auto registered = watcher_.wait_registered();
  ASSERT_TRUE(registered);
  SniClient item(*registered);
  EXPECT_FALSE(main_window(true)) << "started with --autostart, the window stays hidden";

  auto open = item.menu_entry(kEnglish.open);
  ASSERT_TRUE(open) << item.last_error();
  ASSERT_TRUE(item.click(open->id));
  EXPECT_TRUE(pump_until([] { return main_window(true).has_value(); }));

  // Taken once and used for both clicks, so the entry has to keep its id when its mark changes.
  auto autostart_id = item.menu_entry(kEnglish.start_at_login)->id;
  // Looks the entry up anew on each call, so that pump_until compares the present mark and not the
  // one from before the click.
  auto mark = [&] { return item.menu_entry(kEnglish.start_at_login)->toggle_state; };
  ASSERT_EQ(mark(), 0);
  ASSERT_FALSE(autostart_entry_exists());

  ASSERT_TRUE(item.click(autostart_id));
  EXPECT_TRUE(pump_until([&] { return mark() == 1; }));
  EXPECT_TRUE(autostart_entry_exists());

  ASSERT_TRUE(item.click(autostart_id));
  EXPECT_TRUE(pump_until([&] { return mark() == 0; }));
  EXPECT_FALSE(autostart_entry_exists());

  ASSERT_TRUE(item.click(item.menu_entry(kEnglish.quit)->id));
  EXPECT_EQ(program->wait_exit(), 0);
  // Looked for only after wait_exit, since the file is expected from quitting.
  EXPECT_TRUE(fs::exists(user_config() / kIdentifier / ".window-state.json"))
      << "quitting saves the window state";
}

TEST_F(ProgramTrayWithWatcher, StartAtLoginThatCannotChangeKeepsItsMark) {
  // A file where the user's autostart folder should be: no entry can be written there, and
  // the machine-wide root is just as closed.
  fs::create_directories(user_config());
  { std::ofstream(user_config() / "autostart") << "not a folder"; }
  // The parent folder has to exist first: an ofstream that cannot open its file fails silently,
  // and nothing would then block the autostart folder.
  fs::create_directories(machine_config());
  { std::ofstream(machine_config() / "autostart") << "not a folder"; }

  auto program = start({"--autostart"});
  auto registered = watcher_.wait_registered();
  ASSERT_TRUE(registered);
  SniClient item(*registered);
  auto entry = item.menu_entry(kEnglish.start_at_login);
  ASSERT_TRUE(entry);
  ASSERT_EQ(entry->toggle_state, 0);
  ASSERT_TRUE(item.click(entry->id));

  const std::string line = "could not change start with the computer: ";
  // The mark was 0 before the click too, so checking it straight away could pass before the click
  // was handled. The error line shows that the handler has run.
  EXPECT_TRUE(pump_until([&] { return program->errors().find(line) != std::string::npos; }))
      << program->errors();
  // The click turned the mark over; the handler puts it back to what the system reports.
  EXPECT_TRUE(
      pump_until([&] { return item.menu_entry(kEnglish.start_at_login)->toggle_state == 0; }));
  // With a plain file in the place of the parent folder, exists() answers false and does not
  // throw.
  EXPECT_FALSE(autostart_entry_exists());
  ASSERT_TRUE(item.click(item.menu_entry(kEnglish.quit)->id));
  EXPECT_EQ(program->wait_exit(), 0);
}

TEST_F(ProgramTrayWithWatcher, ActivateShowsRestoresAndFocusesTheWindow) {
  auto program = start({});
  auto registered = watcher_.wait_registered();
  ASSERT_TRUE(registered);
  SniClient item(*registered);
  ASSERT_TRUE(pump_until([] { return main_window(true).has_value(); }));
  // Kept so that the check after activating can tell this window brought back from a new one
  // opened in its place.
  const unsigned long window = *main_window(true);

  ASSERT_TRUE(command_output("xdotool windowminimize " + std::to_string(window)));
  ASSERT_TRUE(pump_until([&] { return is_hidden(window); })) << "the window did not minimise";

  ASSERT_TRUE(item.activate(40, 12)) << item.last_error();
  // All three must hold at the same moment: not hidden, still the same window, and active.
  EXPECT_TRUE(pump_until([&] {
    return !is_hidden(window) && main_window(true) == window && active_window() == window;
  })) << "hidden "
      << is_hidden(window) << ", active " << active_window().value_or(0);

  ASSERT_TRUE(item.click(item.menu_entry(kEnglish.quit)->id));
  EXPECT_EQ(program->wait_exit(), 0);
}

TEST_F(ProgramTrayWithWatcher, ActivateShowsAWindowStartedHidden) {
  auto program = start({"--autostart"});
  auto registered = watcher_.wait_registered();
  ASSERT_TRUE(registered);
  SniClient item(*registered);
  // Without this the check after activating would prove nothing, as the window might have been
  // there from the start.
  ASSERT_FALSE(main_window(true));

  ASSERT_TRUE(item.activate(0, 0)) << item.last_error();
  EXPECT_TRUE(pump_until([&] {
    auto window = main_window(true);
    // Two empty optionals compare equal, so the window has to be tested for first; otherwise no
    // window and no active window would pass.
    return window && active_window() == window;
  }));
  ASSERT_TRUE(item.click(item.menu_entry(kEnglish.quit)->id));
  EXPECT_EQ(program->wait_exit(), 0);
}

// The update loop relabels the quit item once a download waits; the stand-in does it at once.
TEST_F(ProgramTrayWithWatcher, RelabelledQuitItemSpeaksTheUsersLanguage) {
  for (const Texts& texts : {kEnglish, kThai, kJapanese}) {
    SCOPED_TRACE(texts.language);
    auto program =
        start({"--autostart"}, texts.language, {{"ZENTIK_TEST_RELABEL", "1"}}, ZENTIK_TRAY_APP);
    auto registered = watcher_.wait_registered();
    ASSERT_TRUE(registered);
    // Reading the menu before this line is printed could still find the old quit label.
    ASSERT_TRUE(program->wait_for_line("relabelled"));
    SniClient item(*registered);
    expect_menu(item, texts, texts.quit_and_update);

    ASSERT_TRUE(item.click(item.menu_entry(texts.quit_and_update)->id));
    EXPECT_EQ(program->wait_exit(), 0);
  }
}

// Builds on the plain fixture, so no watcher is started here. The tray is declared before the
// program and so is up before it starts and goes after it.
TEST_F(ProgramTray, WithoutAWatcherTheIconSitsInAnXEmbedTray) {
  XEmbedTray tray;
  ASSERT_TRUE(tray.ready()) << "trayer did not start";
  auto program = start({"--autostart"});
  std::optional<unsigned long> icon;
  // The assignment inside the condition keeps the window id that was found, for the clicks below.
  // The name looked for is "com.zentik.desktop-main".
  ASSERT_TRUE(pump_until([&] {
    return (icon = xembed_icon(std::string(kIdentifier) + "-main")).has_value();
  })) << "the icon never entered the tray";
  pump_for(500ms);  // let the tray paint it
  EXPECT_TRUE(screenshot(screenshots() / "tray-xembed.png", "240x40+1360+0"));

  // A left click brings the window, and no menu.
  const std::string at = "--window " + std::to_string(*icon) + " 12 12";
  // The 12 12 in the shared arguments is counted from the corner of the icon's own window, so the
  // click lands wherever the tray has put it.
  ASSERT_TRUE(command_output("xdotool mousemove " + at + " click 1"));
  EXPECT_TRUE(pump_until([] { return main_window(true).has_value(); }));

  // A right click opens the menu; its last item quits.
  ASSERT_TRUE(command_output("xdotool mousemove " + at + " click 3"));
  // The menu has to be open before the keys are sent, as they go to whatever holds the keyboard.
  pump_for(500ms);
  EXPECT_TRUE(screenshot(screenshots() / "tray-xembed-menu.png", "400x160+1200+0"));
  // With no entry chosen yet, Up goes to the last one and Return picks it; the exit status below
  // confirms that it was the quit item.
  ASSERT_TRUE(command_output("xdotool key Up Return"));
  EXPECT_EQ(program->wait_exit(), 0);
}

}  // namespace
}  // namespace zentik::e2e::tray
