// The Win32 tray: the icon made from RGBA pixels, the icon in the notification area, its mouse
// messages, its menu (opened, chosen from, kept in step with its items) and its return after a
// restart of the taskbar, and its balloons.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "shell/win32/icon_image.hpp"
#include "shell/win32/tray_icon.hpp"
#include "shell_win32_support.hpp"

namespace zentik::shell::win32 {
namespace {

using testing::make_app;

Image test_image(std::uint32_t width, std::uint32_t height) {
  Image image{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) {
    const auto alpha = static_cast<std::uint8_t>(i % 3 == 0 ? 0 : (i % 3 == 1 ? 255 : 128));
    image.rgba.insert(image.rgba.end(),
                      {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13),
                       static_cast<std::uint8_t>(255 - i), alpha});
  }
  return image;
}

// The rows of a bitmap as 32-bit top-down pixels.
std::vector<std::uint8_t> read_bitmap(HBITMAP bitmap, int width, int height) {
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  HDC screen = ::GetDC(nullptr);
  ::GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &format, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  return pixels;
}

// Odd widths too: the mask's rows are padded to whole words.
TEST(Win32TrayIconImage, KeepsEveryPixelAndMasksTheTransparentOnes) {
  for (const auto& [width, height] :
       {std::pair{16u, 16u}, std::pair{5u, 3u}, std::pair{33u, 17u}}) {
    const Image image = test_image(width, height);
    auto icon = make_icon(image);
    ASSERT_TRUE(icon) << icon.error().message;
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(icon->get(), &info));
    const auto w = static_cast<int>(width);
    const auto h = static_cast<int>(height);
    const auto colour = read_bitmap(info.hbmColor, w, h);
    const auto mask = read_bitmap(info.hbmMask, w, h);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
      const std::uint8_t* rgba = &image.rgba[i * 4];
      const std::uint8_t* bgra = &colour[i * 4];
      ASSERT_EQ(bgra[0], rgba[2]) << width << "x" << height << " pixel " << i;
      ASSERT_EQ(bgra[1], rgba[1]) << i;
      ASSERT_EQ(bgra[2], rgba[0]) << i;
      ASSERT_EQ(bgra[3], rgba[3]) << i;
      // A white mask pixel is one the icon does not cover.
      ASSERT_EQ(mask[i * 4] != 0, rgba[3] == 0) << width << "x" << height << " pixel " << i;
    }
  }
}

// Whether the notification area knows the icon of `window`: it takes changes only of icons it
// has.
bool notification_area_has(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = Win32TrayIcon::kIconNumber;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"probe");
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

struct TrayFixture {
  std::unique_ptr<App> app;
  std::vector<std::string> chosen;
  std::vector<TrayIconEvent> events;
  std::shared_ptr<MenuItem> open;
  std::shared_ptr<MenuItem> autostart;
  std::shared_ptr<MenuItem> quit;
  std::shared_ptr<TrayIcon> icon;
  Win32TrayIcon* win32 = nullptr;

  // The program's own menu: open, a check item, a separator, quit.
  Result<void> build(App& target) {
    auto made_open = MenuItem::plain(target, "open", "Open Zentik");
    auto made_check = MenuItem::check(target, "autostart", "Start with Windows", true, false);
    auto made_separator = MenuItem::separator(target);
    auto made_quit = MenuItem::plain(target, "quit", "Quit Zentik");
    if (!made_open || !made_check || !made_separator || !made_quit) return fail("items");
    open = *made_open;
    autostart = *made_check;
    quit = *made_quit;
    auto menu = Menu::create(target, {open, autostart, *made_separator, quit});
    if (!menu) return std::unexpected(menu.error());
    TrayIconOptions options;
    options.id = "main";
    options.icon = test_image(16, 16);
    options.tooltip = "Zentik";
    options.menu = *menu;
    options.menu_on_left_click = false;
    options.on_menu_event = [this](App& running, const std::string& id) {
      chosen.push_back(id);
      if (id == "quit") running.exit(0);
    };
    options.on_icon_event = [this](App&, const TrayIconEvent& event) { events.push_back(event); };
    auto made = TrayIcon::create(target, std::move(options));
    if (!made) return std::unexpected(made.error());
    icon = *made;
    win32 = dynamic_cast<Win32TrayIcon*>(icon.get());
    return {};
  }
};

class Win32TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tray_.app = make_app();
    ASSERT_TRUE(tray_.app);
    auto built = tray_.build(*tray_.app);
    ASSERT_TRUE(built) << built.error().message;
    ASSERT_NE(tray_.win32, nullptr);
  }

  LRESULT mouse(UINT message) {
    return ::SendMessageW(tray_.win32->window(), Win32TrayIcon::kCallbackMessage,
                          Win32TrayIcon::kIconNumber, message);
  }

  MENUITEMINFOW menu_item(UINT position, wchar_t* text = nullptr, UINT capacity = 0) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE | MIIM_STRING | MIIM_FTYPE;
    info.dwTypeData = text;
    info.cch = capacity;
    ::GetMenuItemInfoW(tray_.win32->menu_handle(), position, TRUE, &info);
    return info;
  }

  TrayFixture tray_;
};

TEST_F(Win32TrayTest, TheNotificationAreaHasTheIconUntilItIsRemoved) {
  EXPECT_TRUE(notification_area_has(tray_.win32->window()));
  ASSERT_TRUE(tray_.icon->set_tooltip("Zentik 2"));
  ASSERT_TRUE(tray_.icon->set_icon(test_image(32, 32)));
  ASSERT_TRUE(tray_.icon->set_icon(std::nullopt));
  const HWND window = tray_.win32->window();
  tray_.icon->remove();
  EXPECT_FALSE(notification_area_has(window));
  EXPECT_FALSE(::IsWindow(window));
}

TEST_F(Win32TrayTest, ComesBackWhenTheTaskbarStartsAgain) {
  const HWND window = tray_.win32->window();
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = Win32TrayIcon::kIconNumber;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));  // as a restarted taskbar forgets it
  ASSERT_FALSE(notification_area_has(window));
  ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(notification_area_has(window));
}

TEST_F(Win32TrayTest, MouseMessagesBecomeIconEvents) {
  struct Case {
    UINT message;
    TrayIconEvent expected;
  };
  const std::vector<Case> cases = {
      {WM_LBUTTONDOWN, TrayClick{"main", {}, MouseButton::left, MouseButtonState::pressed}},
      {WM_LBUTTONUP, TrayClick{"main", {}, MouseButton::left, MouseButtonState::released}},
      {WM_MBUTTONUP, TrayClick{"main", {}, MouseButton::middle, MouseButtonState::released}},
      {WM_LBUTTONDBLCLK, TrayDoubleClick{"main", {}, MouseButton::left}},
      {WM_MOUSEMOVE, TrayMove{"main", {}}},
  };
  for (const auto& each : cases) {
    tray_.events.clear();
    mouse(each.message);
    ASSERT_EQ(tray_.events.size(), 1u) << each.message;
    const TrayIconEvent& got = tray_.events.front();
    ASSERT_EQ(got.index(), each.expected.index()) << each.message;
    if (const auto* click = std::get_if<TrayClick>(&got)) {
      const auto& want = std::get<TrayClick>(each.expected);
      EXPECT_EQ(click->id, "main");
      EXPECT_EQ(click->button, want.button) << each.message;
      EXPECT_EQ(click->button_state, want.button_state) << each.message;
    }
  }
  // Had a left click opened the menu (the icon's options say it does not), its modal loop
  // would have held the call above until the menu closed.
}

// The user's road: a right click opens the menu, and an item is chosen in it with the keyboard.
TEST(Win32TrayMenu, ARightClickOpensTheMenuAndAChoiceReachesTheHandler) {
  TrayFixture tray;
  const DWORD main_thread = ::GetCurrentThreadId();
  std::jthread chooser;
  tray.app = make_app(AppBuilder().setup([&](App& running) -> Result<void> {
    if (auto built = tray.build(running); !built) return built;
    chooser = std::jthread([&tray, main_thread] {
      HWND menu = testing::wait_for_window(main_thread, L"#32768");
      if (menu == nullptr) {
        tray.app->exit(1);
        return;
      }
      // Down to the fourth entry past the separator: quit.
      for (int i = 0; i < 3; ++i) ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
      ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    });
    // The notification area's message for a right button let go over the icon.
    running.post([&tray] {
      ::SendMessageW(tray.win32->window(), Win32TrayIcon::kCallbackMessage,
                     Win32TrayIcon::kIconNumber, WM_RBUTTONUP);
    });
    return {};
  }));
  ASSERT_TRUE(tray.app);
  auto status = tray.app->run();
  chooser.join();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(tray.chosen, std::vector<std::string>{"quit"});
  ASSERT_FALSE(tray.events.empty());
  const auto* click = std::get_if<TrayClick>(&tray.events.back());
  ASSERT_NE(click, nullptr);
  EXPECT_EQ(click->button, MouseButton::right);
}

TEST_F(Win32TrayTest, TheMenuFollowsItsItems) {
  wchar_t text[64] = {};
  EXPECT_EQ(menu_item(0, text, 64).fState & MFS_DISABLED, 0u);
  EXPECT_STREQ(text, L"Open Zentik");
  EXPECT_EQ(menu_item(1).fState & MFS_CHECKED, 0u);
  EXPECT_NE(menu_item(2).fType & MFT_SEPARATOR, 0u);

  ASSERT_TRUE(tray_.quit->set_text("Quit & update Zentik"));
  ASSERT_TRUE(tray_.autostart->set_checked(true));
  ASSERT_TRUE(tray_.open->set_enabled(false));
  menu_item(3, text, 64);
  EXPECT_STREQ(text, L"Quit && update Zentik") << "an ampersand is text, not a mnemonic";
  EXPECT_NE(menu_item(1).fState & MFS_CHECKED, 0u);
  EXPECT_NE(menu_item(0).fState & MFS_DISABLED, 0u);
}

// A choice of the check item turns its mark over before the handler hears of it.
TEST_F(Win32TrayTest, ChoosingTheCheckItemTurnsItsMark) {
  const HMENU menu = tray_.win32->menu_handle();
  const UINT command = ::GetMenuItemID(menu, 1);
  ::SendMessageW(tray_.win32->window(), WM_COMMAND, MAKEWPARAM(command, 0), 0);
  EXPECT_EQ(tray_.chosen, std::vector<std::string>{"autostart"});
  EXPECT_TRUE(tray_.autostart->is_checked());
  EXPECT_NE(menu_item(1).fState & MFS_CHECKED, 0u);
}

// What the icon gave the notification area: the title and text (cut to its fields, never
// inside a surrogate pair) and the icon's own picture.
TEST_F(Win32TrayTest, ABalloonCarriesItsTitleTextAndTheIconsPicture) {
  ASSERT_TRUE(tray_.win32->show_balloon("Ana Lima", "Lunch at one?", {}));
  auto shown = tray_.win32->last_balloon();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, L"Ana Lima");
  EXPECT_EQ(shown->text, L"Lunch at one?");
  EXPECT_EQ(shown->flags, static_cast<DWORD>(NIIF_USER | NIIF_LARGE_ICON));
  EXPECT_NE(shown->icon, nullptr);

  // 63 characters fit a title, 255 a text: a face (two UTF-16 units) at the edge goes whole.
  const std::string face = "\xF0\x9F\x99\x82";
  ASSERT_TRUE(tray_.win32->show_balloon(std::string(62, 't') + face, std::string(300, 'x'), {}));
  shown = tray_.win32->last_balloon();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, std::wstring(62, L't'));
  EXPECT_EQ(shown->text, std::wstring(255, L'x'));
  // An empty text would take the balloon down instead.
  ASSERT_TRUE(tray_.win32->show_balloon("Only a title", "", {}));
  EXPECT_FALSE(tray_.win32->last_balloon()->text.empty());
}

// Each balloon ends once: clicked, or gone (timed out or closed, hidden, replaced, removed), or
// taken down by its owner without a word.
TEST_F(Win32TrayTest, ABalloonEndsOnceClickedOrGone) {
  std::vector<std::string> ended;
  auto handlers = [&ended](const std::string& name) {
    BalloonHandlers made;
    made.clicked = [&ended, name] { ended.push_back(name + " clicked"); };
    made.gone = [&ended, name] { ended.push_back(name + " gone"); };
    return made;
  };
  struct Case {
    UINT message;
    const char* expected;
  };
  const Case cases[] = {
      {NIN_BALLOONUSERCLICK, "a clicked"},
      {NIN_BALLOONTIMEOUT, "a gone"},
      {NIN_BALLOONHIDE, "a gone"},
  };
  for (const auto& each : cases) {
    ended.clear();
    ASSERT_TRUE(tray_.win32->show_balloon("t", "x", handlers("a")));
    mouse(NIN_BALLOONSHOW);
    EXPECT_TRUE(ended.empty()) << each.message;
    mouse(each.message);
    mouse(each.message);
    mouse(NIN_BALLOONUSERCLICK);
    EXPECT_EQ(ended, std::vector<std::string>{each.expected}) << each.message;
  }
  EXPECT_TRUE(tray_.events.empty()) << "a balloon's message is no click on the icon";

  ended.clear();
  ASSERT_TRUE(tray_.win32->show_balloon("t", "x", handlers("a")));
  ASSERT_TRUE(tray_.win32->show_balloon("t", "x", handlers("b")));
  mouse(NIN_BALLOONUSERCLICK);
  auto c = tray_.win32->show_balloon("t", "x", handlers("c"));
  ASSERT_TRUE(c);
  tray_.win32->take_down_balloon(*c - 1);  // an older one: nothing
  EXPECT_EQ(tray_.win32->last_balloon()->text, L"x");
  tray_.win32->take_down_balloon(*c);
  EXPECT_TRUE(tray_.win32->last_balloon()->text.empty());
  mouse(NIN_BALLOONUSERCLICK);
  ASSERT_TRUE(tray_.win32->show_balloon("t", "x", handlers("e")));
  tray_.icon->remove();
  EXPECT_EQ(ended, (std::vector<std::string>{"a gone", "b clicked", "e gone"}))
      << "a balloon taken down says nothing";
  EXPECT_FALSE(tray_.win32->show_balloon("t", "x", handlers("d")));
}

}  // namespace
}  // namespace zentik::shell::win32
