// Downloads of the real program into the user's download folder: a served attachment, one whose
// name the user's files already take (their files unchanged, byte for byte), and one whose
// connection is cut midway (nothing of it left). The desktop's notification service and file
// manager are a small D-Bus service of the test's own on the test's session bus, which records
// what the program asks of them.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/app/app_harness.hpp"

namespace zentik::e2e::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)";

struct Notice {
  std::uint32_t id = 0;
  std::string app_name;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
};

// org.freedesktop.Notifications and org.freedesktop.FileManager1, served on a thread of their
// own so that the test's waits need not pump a main loop.
class DesktopServices {
 public:
  DesktopServices() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  ~DesktopServices() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }

  bool ready() {
    std::scoped_lock lock(mutex_);
    return ready_;
  }
  std::vector<Notice> notices() {
    std::scoped_lock lock(mutex_);
    return notices_;
  }
  std::vector<std::vector<std::string>> shown_items() {
    std::scoped_lock lock(mutex_);
    return shown_items_;
  }
  // What a click on the notice does: the service tells its owner which action was chosen.
  void click(std::uint32_t id) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    bool ok = false;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address != nullptr) {
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    if (bus_ != nullptr && node != nullptr) {
      static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
      ok = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                             node->interfaces[0], &vtable, this, nullptr,
                                             nullptr) != 0 &&
           g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1",
                                             node->interfaces[1], &vtable, this, nullptr,
                                             nullptr) != 0 &&
           own("org.freedesktop.Notifications") && own("org.freedesktop.FileManager1");
    }
    {
      std::scoped_lock lock(mutex_);
      ready_ = ok;
      started_ = true;
    }
    changed_.notify_all();
    if (ok) g_main_loop_run(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus_ != nullptr) g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  bool own(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    std::uint32_t result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // the primary owner
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<DesktopServices*>(data);
    const std::string name(method);
    if (name == "GetCapabilities") {
      const char* capabilities[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
      return;
    }
    std::scoped_lock lock(self->mutex_);
    if (name == "Notify") {
      Notice notice;
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      std::uint32_t replaces = 0;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      const gchar* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) notice.actions.emplace_back(action);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      notice.id = static_cast<std::uint32_t>(self->notices_.size() + 1);
      notice.app_name = app;
      notice.summary = summary;
      notice.body = body;
      self->notices_.push_back(notice);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notice.id));
      return;
    }
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    std::vector<std::string> items;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) items.emplace_back(uri);
    g_variant_iter_free(uris);
    self->shown_items_.push_back(std::move(items));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool ready_ = false;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::vector<Notice> notices_;
  std::vector<std::vector<std::string>> shown_items_;
};

// The server's attachment_body.
std::string attachment_body(std::size_t size) {
  std::string body;
  while (body.size() < size) body += "zentik download\n";
  body.resize(size);
  return body;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(services_.ready()) << "the test's notification service has no session bus";
    downloads_ = folders_.root() / "the downloads";
    fs::create_directories(downloads_);
    test_support::write_text(folders_.root() / "config" / "user-dirs.dirs",
                             "XDG_DOWNLOAD_DIR=\"" + downloads_.string() + "\"\n");
    server_ = std::make_unique<AppServer>("harness.html");
    ASSERT_TRUE(server_->ok());
    program_ = std::make_unique<Program>(folders_, Program::Options{{}, true, {}});
    auto ready = server_->wait_ready();
    ASSERT_TRUE(ready) << "the page did not load";
    page_ = ready->value("page", "");
  }

  void TearDown() override {
    if (HasFailure() && program_) {
      std::fprintf(stderr, "--- the program's output ---\n%s\n", program_->error_output().c_str());
    }
  }

  // Clicks a download link (`<a download>`) to the attachment: a link without the attribute
  // would start a navigation, which ends the harness page's requests.
  void download(const std::string& query) {
    const std::string code = "const a = document.createElement('a'); a.href = '/attachment?" +
                             query + "'; a.download = ''; document.body.append(a); a.click();" +
                             " return true;";
    const auto clicked = server_->eval(page_, code);
    ASSERT_EQ(clicked["ok"], true) << clicked;
  }

  DesktopServices services_;
  UserFolders folders_;
  fs::path downloads_;
  std::unique_ptr<AppServer> server_;
  std::unique_ptr<Program> program_;
  std::string page_;
};

TEST_F(DownloadTest, AnAttachmentIsSavedBesideTheUsersFilesAndAnnounced) {
  // The user's own "report.csv" and "report (1).csv", with what they hold.
  const std::string mine = "the user's report\n";
  const std::string mine_too = "the user's other report\n";
  test_support::write_text(downloads_ / "report.csv", mine);
  test_support::write_text(downloads_ / "report (1).csv", mine_too);

  download("name=report.csv&size=300000");
  ASSERT_TRUE(wait_until([&] { return !services_.notices().empty(); }));
  const Notice notice = services_.notices().front();
  EXPECT_EQ(notice.app_name, "Zentik");
  EXPECT_EQ(notice.summary, "Download complete");
  EXPECT_EQ(notice.body, "report (2).csv");
  EXPECT_NE(std::ranges::find(notice.actions, "default"), notice.actions.end());

  EXPECT_EQ(names_in(downloads_),
            (std::vector<std::string>{"report (1).csv", "report (2).csv", "report.csv"}));
  EXPECT_EQ(test_support::read_text(downloads_ / "report.csv"), mine);
  EXPECT_EQ(test_support::read_text(downloads_ / "report (1).csv"), mine_too);
  EXPECT_EQ(test_support::read_text(downloads_ / "report (2).csv"), attachment_body(300000));

  // A name nobody has is kept as it is.
  download("name=summary.txt&size=5");
  ASSERT_TRUE(wait_until([&] { return services_.notices().size() == 2; }));
  EXPECT_EQ(services_.notices()[1].body, "summary.txt");
  EXPECT_EQ(test_support::read_text(downloads_ / "summary.txt"), attachment_body(5));

  // Clicking the first notice shows its file selected in the file manager.
  services_.click(notice.id);
  ASSERT_TRUE(wait_until([&] { return !services_.shown_items().empty(); }));
  GFile* file = g_file_new_for_path((downloads_ / "report (2).csv").c_str());
  gchar* uri = g_file_get_uri(file);
  EXPECT_EQ(services_.shown_items().front(), std::vector<std::string>{uri});
  g_free(uri);
  g_object_unref(file);
}

TEST_F(DownloadTest, ATransferCutMidwayLeavesNothingOfItsOwnAndTheUsersFileAsItWas) {
  const std::string mine = "the user's archive\n";
  test_support::write_text(downloads_ / "archive.bin", mine);

  download("name=archive.bin&size=4000000&cut=1000000");
  ASSERT_TRUE(server_->wait_report(
      [](const json& report) { return report.value("kind", "") == "attachment-cut"; }));
  const std::string failed = "could not save " + (downloads_ / "archive (1).bin").string() + ": ";
  ASSERT_TRUE(wait_until([&] {
    return program_->error_output().find(failed) != std::string::npos;
  })) << program_->error_output()
      << testing::PrintToString(names_in(downloads_)) << services_.notices().size();

  // A complete download after it shows the engine has settled the failed one.
  download("name=after.txt&size=10");
  ASSERT_TRUE(wait_until([&] { return services_.notices().size() == 1; }));
  EXPECT_EQ(services_.notices().front().body, "after.txt");
  EXPECT_EQ(names_in(downloads_), (std::vector<std::string>{"after.txt", "archive.bin"}));
  EXPECT_EQ(test_support::read_text(downloads_ / "archive.bin"), mine);
}

}  // namespace
}  // namespace zentik::e2e::app
