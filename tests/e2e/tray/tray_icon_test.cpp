// The shell's tray icon in this process, as a StatusNotifierItem host and an XEmbed tray see it:
// what it shows, what the host's calls and clicks turn into, and how it follows the watcher as
// it comes and goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/app.hpp"
#include "shell/app_builder.hpp"
#include "shell/gtk/tray_icon.hpp"
#include "shell/tray.hpp"
#include "tests/e2e/support/e2e.hpp"
#include "tests/e2e/tray/tray_peers.hpp"

namespace zentik::shell {
namespace {

using namespace std::chrono_literals;
using e2e::pump_for;
using e2e::pump_until;
using e2e::tray::SniClient;
using e2e::tray::VariantPtr;

// Joined with the icon's id "main" by a dash, this gives "com.zentik.desktop-main", which the
// tests expect both as the item's Id on the bus and as the class name of the XEmbed window.
constexpr const char* kIdentifier = "com.zentik.desktop";

// Turns an event into text so that whole sequences can be compared as strings: a left release at
// 31,7 becomes "main click left released at 31,7". Enter, move and leave drop their details, which
// makes repeats equal and easy to fold together.
std::string describe(const TrayIconEvent& event) {
  auto button = [](MouseButton b) {
    return b == MouseButton::left ? "left" : b == MouseButton::right ? "right" : "middle";
  };
  auto at = [](PhysicalPosition p) {
    return " at " + std::to_string(p.x) + "," + std::to_string(p.y);
  };
  if (auto* click = std::get_if<TrayClick>(&event)) {
    return click->id + " click " + button(click->button) +
           (click->button_state == MouseButtonState::pressed ? " pressed" : " released") +
           at(click->position);
  }
  if (auto* twice = std::get_if<TrayDoubleClick>(&event)) {
    return twice->id + " double " + button(twice->button);
  }
  if (std::holds_alternative<TrayEnter>(event)) return "enter";
  if (std::holds_alternative<TrayMove>(event)) return "move";
  return "leave";
}

// A picture whose every pixel differs, to see the conversion to the host's byte order.
Image test_image() {
  Image image{4, 2, {}};
  // The loop fills 4 * 2 pixels of 4 bytes, so i runs to 31 and the largest value is 31 * 7 = 217.
  // That fits in a byte without wrapping, so no two bytes are equal and a swapped channel shows.
  for (std::uint8_t i = 0; i < 4 * 2 * 4; ++i)
    image.rgba.push_back(static_cast<std::uint8_t>(i * 7));
  return image;
}

// A square one, as trays make room for a square.
Image square_image() {
  Image image{32, 32, {}};
  for (int i = 0; i < 32 * 32; ++i) image.rgba.insert(image.rgba.end(), {0x5b, 0x3d, 0xf5, 0xff});
  return image;
}

class TrayIconTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the tests may use app_ and menu_
  // without checking them.
  void SetUp() override {
    auto built = AppBuilder().build({kIdentifier});
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(*built);

    auto open = MenuItem::plain(*app_, "open", "Open_Zentik");
    auto check = MenuItem::check(*app_, "autostart", "Start with Windows", true, false);
    auto separator = MenuItem::separator(*app_);
    auto quit = MenuItem::plain(*app_, "quit", "Quit Zentik");
    ASSERT_TRUE(open && check && separator && quit);
    check_ = *check;
    quit_ = *quit;
    // The tests rely on this order: they index the exported menu as 0 open, 1 check, 2 separator,
    // 3 quit, and the keyboard test expects "open" to be the first item reached.
    auto menu = Menu::create(*app_, {*open, *check, *separator, *quit});
    ASSERT_TRUE(menu);
    menu_ = *menu;
  }

  // Failure is recorded with EXPECT_TRUE because the fatal ASSERT macros cannot be used in a
  // function that returns a value; the caller then gets null.
  std::shared_ptr<TrayIcon> make_icon(std::optional<Image> image = test_image()) {
    TrayIconOptions options;
    options.id = "main";
    options.icon = std::move(image);
    options.tooltip = "Zentik";
    options.menu = menu_;
    // With this off, a left click is reported as an event and opens no menu, which lets the XEmbed
    // test check that chosen_ stays empty after one.
    options.menu_on_left_click = false;
    options.on_menu_event = [this](App&, const std::string& id) { chosen_.push_back(id); };
    options.on_icon_event = [this](App&, const TrayIconEvent& event) {
      events_.push_back(describe(event));
    };
    auto icon = TrayIcon::create(*app_, std::move(options));
    EXPECT_TRUE(icon) << icon.error().message;
    return icon ? *icon : nullptr;
  }

  // Casting to a reference throws if the icon is not the GTK one, which fails the test at once.
  // The host changes while the main context is pumped, so callers poll this when they expect a
  // switch.
  static gtk::GtkTrayIcon::Host host_of(const std::shared_ptr<TrayIcon>& icon) {
    return dynamic_cast<gtk::GtkTrayIcon&>(*icon).host();
  }

  bool saw(const std::string& event) {
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }
  // Used for clicks made with the real pointer, whose reported coordinates depend on where the
  // tray places the icon.
  bool saw_prefix(const std::string& start) {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const std::string& event) { return event.starts_with(start); });
  }

  // Members are destroyed in reverse order, so the fixture lets go of its items and menu before
  // the application they were created with.
  std::unique_ptr<App> app_;
  std::shared_ptr<Menu> menu_;
  std::shared_ptr<MenuItem> check_;
  std::shared_ptr<MenuItem> quit_;
  std::vector<std::string> chosen_;
  std::vector<std::string> events_;
};

// The watcher has to be up before the icon is made, so that the icon finds it at the start. The
// test then plays the host over a second connection: it reads properties, walks the menu, clicks,
// and checks what comes back through the fixture's callbacks.
TEST_F(TrayIconTest, StatusNotifierItemShowsTheIconTooltipAndMenu) {
  e2e::tray::Watcher watcher;
  ASSERT_TRUE(watcher.ready());
  auto icon = make_icon();
  auto registered = watcher.wait_registered();
  ASSERT_TRUE(registered) << "the item never registered";
  // All four entries count, the separator included. The watcher reads the menu the moment the item
  // registers, so the menu must already be exported by then.
  EXPECT_EQ(registered->menu_at_registration, "4") << "a host reading the menu at once";
  // The watcher says so before its answer reaches the icon.
  EXPECT_TRUE(pump_until([&] { return host_of(icon) == gtk::GtkTrayIcon::Host::status_notifier; }));
  SniClient item(*registered);

  // On failure the D-Bus error takes the place of the value, so a failed comparison prints the
  // reason. The text is copied because g_variant_get_string only lends it while the variant lives.
  auto text = [&](const char* name) {
    auto value = item.property(name);
    return value ? std::string(g_variant_get_string(value.get(), nullptr)) : item.last_error();
  };
  EXPECT_EQ(text("Id"), "com.zentik.desktop-main");
  EXPECT_EQ(text("Title"), "Zentik");
  EXPECT_EQ(text("Status"), "Active");
  EXPECT_EQ(text("Category"), "ApplicationStatus");

  auto tooltip = item.property("ToolTip");
  ASSERT_TRUE(tooltip);
  const gchar* title = nullptr;
  // The "&s" format lends a pointer into the tooltip, so title is valid only as long as tooltip is
  // held.
  g_variant_get_child(tooltip.get(), 2, "&s", &title);
  EXPECT_STREQ(title, "Zentik");

  auto pixmaps = item.property("IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  VariantPtr pixmap(g_variant_get_child_value(pixmaps.get(), 0));
  gint32 width = 0;
  gint32 height = 0;
  GVariant* raw_bytes = nullptr;
  // The "@ay" format hands over a new reference to the byte array, which the next line puts under
  // an owner.
  g_variant_get(pixmap.get(), "(ii@ay)", &width, &height, &raw_bytes);
  VariantPtr bytes(raw_bytes);
  EXPECT_EQ(width, 4);
  EXPECT_EQ(height, 2);
  gsize size = 0;
  const auto* argb = static_cast<const std::uint8_t*>(
      g_variant_get_fixed_array(bytes.get(), &size, sizeof(std::uint8_t)));
  const Image rgba = test_image();
  ASSERT_EQ(size, rgba.rgba.size());
  // The source holds R, G, B, A and the host wants A, R, G, B. The first source pixel is 0, 7, 14,
  // 21, so the host must see 21, 0, 7, 14.
  for (std::size_t i = 0; i < size; i += 4) {
    EXPECT_EQ(argb[i], rgba.rgba[i + 3]);
    EXPECT_EQ(argb[i + 1], rgba.rgba[i]);
    EXPECT_EQ(argb[i + 2], rgba.rgba[i + 1]);
    EXPECT_EQ(argb[i + 3], rgba.rgba[i + 2]);
  }

  auto menu = item.menu();
  ASSERT_EQ(menu.size(), 4u) << item.last_error();
  EXPECT_EQ(menu[0].label, "Open__Zentik") << "an underscore is no mnemonic";
  EXPECT_EQ(menu[1].toggle_type, "checkmark");
  EXPECT_EQ(menu[1].toggle_state, 0);
  EXPECT_EQ(menu[2].type, "separator");
  EXPECT_EQ(menu[3].label, "Quit Zentik");

  // A click on the check item turns the mark over before the handler hears of it.
  ASSERT_TRUE(item.click(menu[1].id)) << item.last_error();
  ASSERT_TRUE(pump_until([&] { return !chosen_.empty(); }));
  EXPECT_EQ(chosen_, std::vector<std::string>{"autostart"});
  EXPECT_TRUE(check_->is_checked());
  // The menu is fetched again, as an earlier result is a snapshot that does not follow later
  // changes.
  EXPECT_EQ(item.menu()[1].toggle_state, 1);

  // Changes made later reach the host.
  ASSERT_TRUE(quit_->set_text("Quit and update Zentik"));
  ASSERT_TRUE(check_->set_checked(false));
  ASSERT_TRUE(quit_->set_enabled(false));
  menu = item.menu();
  EXPECT_EQ(menu[3].label, "Quit and update Zentik");
  EXPECT_FALSE(menu[3].enabled);
  EXPECT_EQ(menu[1].toggle_state, 0);

  ASSERT_TRUE(item.click(menu[0].id));
  // The list is not cleared between clicks, so the second choice is the one that brings its size
  // to 2.
  ASSERT_TRUE(pump_until([&] { return chosen_.size() == 2; }));
  EXPECT_EQ(chosen_.back(), "open");

  // Activate arrives as a left click and SecondaryActivate as a middle one, each as a single
  // release. Waiting for exactly two events also shows that the menu clicks above caused no icon
  // events.
  ASSERT_TRUE(item.activate(31, 7)) << item.last_error();
  ASSERT_TRUE(item.call(registered->path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                        g_variant_new("(ii)", 5, 6)));
  ASSERT_TRUE(pump_until([&] { return events_.size() == 2; }));
  EXPECT_EQ(events_, (std::vector<std::string>{"main click left released at 31,7",
                                               "main click middle released at 5,6"}));
}

// Takes one icon through XEmbed, watcher, XEmbed and watcher again without recreating it, then
// removes it.
TEST_F(TrayIconTest, FollowsTheWatcherAsItGoesAndComes) {
  // No watcher yet: the icon goes to the XEmbed tray, and to the watcher once one comes.
  auto icon = make_icon();
  ASSERT_TRUE(pump_until([&] { return host_of(icon) == gtk::GtkTrayIcon::Host::xembed; }));

  auto watcher = std::make_unique<e2e::tray::Watcher>();
  ASSERT_TRUE(watcher->ready());
  ASSERT_TRUE(watcher->wait_registered()) << "the item did not move to the watcher";
  EXPECT_TRUE(pump_until([&] { return host_of(icon) == gtk::GtkTrayIcon::Host::status_notifier; }));

  // The explicit stop matters: the assignment further down builds the new watcher before it
  // destroys the old one, so without it both processes would run together.
  watcher->stop();
  EXPECT_TRUE(pump_until([&] { return host_of(icon) == gtk::GtkTrayIcon::Host::xembed; }));

  watcher = std::make_unique<e2e::tray::Watcher>();
  ASSERT_TRUE(watcher->ready());
  auto again = watcher->wait_registered();
  ASSERT_TRUE(again) << "the item did not come back to a new watcher";
  EXPECT_TRUE(pump_until([&] { return host_of(icon) == gtk::GtkTrayIcon::Host::status_notifier; }));

  // A removed icon tells the host to stop showing it.
  icon->remove();
  // The client uses the sender and path noted at registration, so a missing Id means that nothing
  // answers there any longer.
  SniClient item(*again);
  EXPECT_FALSE(item.property("Id")) << "the item is still there after its removal";
  EXPECT_FALSE(icon->set_tooltip("gone"));
}

TEST_F(TrayIconTest, XEmbedIconReportsThePointerAndOpensTheMenuOnARightClick) {
  e2e::tray::XEmbedTray tray;
  ASSERT_TRUE(tray.ready()) << "trayer did not start";
  auto icon = make_icon(square_image());
  std::optional<unsigned long> window;
  // The assignment inside the condition keeps the window id from the successful poll for the
  // pointer commands below.
  ASSERT_TRUE(pump_until(
      [&] { return (window = e2e::tray::xembed_icon("com.zentik.desktop-main")).has_value(); }));
  EXPECT_EQ(host_of(icon), gtk::GtkTrayIcon::Host::xembed);
  pump_for(300ms);

  // openbox, which manages the tray, takes each press for itself first (a press focuses) and
  // hands it on afterwards: wait for the release, not for the first events to arrive.
  const std::string on_icon = "--window " + std::to_string(*window) + " 12 12";
  ASSERT_TRUE(e2e::tray::command_output("xdotool mousemove " + on_icon + " click 1"));
  ASSERT_TRUE(pump_until([&] { return saw_prefix("main click left released"); }))
      << ::testing::PrintToString(events_);
  // Moves the pointer off the icon to provoke the leave event. Calling back() on events_ is valid
  // because the release has already been recorded.
  ASSERT_TRUE(e2e::tray::command_output("xdotool mousemove 800 500"));
  ASSERT_TRUE(pump_until([&] { return events_.back() == "leave"; }))
      << ::testing::PrintToString(events_);

  std::vector<std::string> seen;  // without the repeats and the grab's own crossings
  for (const auto& event : events_) {
    // Cuts off the position, so "main click left pressed at 12,12" becomes "main click left
    // pressed". Texts without " at " are kept whole, since find then returns npos.
    const std::string what = event.substr(0, event.find(" at "));
    if (seen.empty() || seen.back() != what) seen.push_back(what);
  }
  // The ends are checked before the crossings and moves are erased from the list, as afterwards
  // only clicks remain.
  EXPECT_EQ(seen.front(), "enter");
  EXPECT_EQ(seen.back(), "leave");
  std::erase_if(seen, [](const std::string& what) {
    return what == "enter" || what == "leave" || what == "move";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"main click left pressed", "main click left released"}))
      << ::testing::PrintToString(events_);
  EXPECT_TRUE(saw("move"));
  EXPECT_TRUE(chosen_.empty()) << "a left click opens no menu here";

  // A right click opens the menu; its first item chosen from the keyboard is "open".
  ASSERT_TRUE(e2e::tray::command_output("xdotool mousemove " + on_icon + " click 3"));
  ASSERT_TRUE(pump_until([&] { return saw_prefix("main click right pressed"); }));
  // The press event tells of the click, not of a menu ready for keys, so a pause comes before the
  // keyboard is used.
  pump_for(300ms);
  ASSERT_TRUE(e2e::tray::command_output("xdotool key Down Return"));
  EXPECT_TRUE(pump_until([&] { return !chosen_.empty(); }));
  EXPECT_EQ(chosen_, std::vector<std::string>{"open"});
}

}  // namespace
}  // namespace zentik::shell
