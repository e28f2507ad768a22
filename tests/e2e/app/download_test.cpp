// Downloads of the real program into the user's download folder: a served attachment, one whose
// name the user's files already take (their files unchanged, byte for byte), and one whose
// connection is cut midway (nothing of it left), with the test's own notification service and
// file manager (desktop_services.hpp).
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
#include "tests/e2e/app/desktop_services.hpp"

namespace zentik::e2e::app {
namespace {

namespace fs = std::filesystem;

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
