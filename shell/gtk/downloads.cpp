#include "shell/gtk/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "shell/detail/guard.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace zentik::shell::gtk {

namespace {

// Beyond this many files of one name something is wrong with the folder, not with the name.
constexpr int kMostNumbers = 10000;

struct Saver {
  std::function<void(const std::filesystem::path&)> saved;
};

// One download's own file: removed when the transfer fails, reported when it is whole.
struct Transfer {
  std::shared_ptr<Saver> saver;
  std::filesystem::path file;
  bool failed = false;
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* transfer = static_cast<Transfer*>(data);
  bool decided = false;
  detail::guard("download destination", [&] {
    auto file = claim_new_file(download_folder(), safe_file_name(suggested ? suggested : ""));
    if (!file) {
      log::write_line("could not save a download: " + file.error().message);
      webkit_download_cancel(download);
      decided = true;
      return;
    }
    GCharPtr uri(g_filename_to_uri(file->c_str(), nullptr, nullptr));
    if (!uri) {
      std::error_code ignored;
      std::filesystem::remove(*file, ignored);
      webkit_download_cancel(download);
      decided = true;
      return;
    }
    transfer->file = *std::move(file);
    // The file is the empty one just made for this download: the engine may write over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
    decided = true;
  });
  return decided ? TRUE : FALSE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* transfer = static_cast<Transfer*>(data);
  transfer->failed = true;
  if (transfer->file.empty()) return;
  // Only the file this download made: the engine removes it too, but not in every version.
  std::error_code ignored;
  std::filesystem::remove(transfer->file, ignored);
  if (error != nullptr &&
      !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    log::write_line("could not save " + transfer->file.string() + ": " + error->message);
  }
}

// The engine reports a transfer whose connection ended early as finished, with what it got.
// The length the server announced says so, where the body is not encoded (the length is then of
// the encoded body).
bool cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return false;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
  return announced > 0 && webkit_download_get_received_data_length(download) < announced;
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* transfer = static_cast<Transfer*>(data);
  if (transfer->failed || transfer->file.empty()) return;
  if (cut_short(download)) {
    transfer->failed = true;
    std::error_code ignored;
    std::filesystem::remove(transfer->file, ignored);
    log::write_line("could not save " + transfer->file.string() +
                    ": the connection ended before the whole file came");
    return;
  }
  detail::guard("download handler", [&] { transfer->saver->saved(transfer->file); });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* transfer = new Transfer{*static_cast<std::shared_ptr<Saver>*>(data), {}, false};
  g_object_set_data_full(G_OBJECT(download), "zentik-transfer", transfer,
                         [](gpointer owned) { delete static_cast<Transfer*>(owned); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), transfer);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), transfer);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), transfer);
}

}  // namespace

std::filesystem::path download_folder() {
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

std::string safe_file_name(std::string_view suggested) {
  if (const auto slash = suggested.find_last_of('/'); slash != std::string_view::npos) {
    suggested = suggested.substr(slash + 1);
  }
  if (suggested.empty() || suggested == "." || suggested == "..") return "download";
  return std::string(suggested);
}

std::string numbered_name(std::string_view name, int n) {
  // The extension starts at the last dot that is not the name's first character, or at ".tar"
  // before it, which belongs to the extension the way users read it.
  auto dot = name.find_last_of('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  if (const std::string_view stem = name.substr(0, dot);
      stem.size() > 4 && stem.ends_with(".tar")) {
    dot -= 4;
  }
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(dot));
}

Result<std::filesystem::path> claim_new_file(const std::filesystem::path& folder,
                                             std::string_view name) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("cannot make the folder " + folder.string() + ": " + error.message());
  for (int n = 0; n <= kMostNumbers; ++n) {
    const auto file = folder / (n == 0 ? std::string(name) : numbered_name(name, n));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return file;
    }
    if (errno != EEXIST) {
      return fail("cannot make " + file.string() + ": " + std::generic_category().message(errno));
    }
  }
  return fail("every name for " + std::string(name) + " is taken in " + folder.string());
}

void save_downloads(WebKitWebContext* context,
                    std::function<void(const std::filesystem::path&)> saved) {
  auto* saver = new std::shared_ptr<Saver>(std::make_shared<Saver>(Saver{std::move(saved)}));
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started), saver,
      [](gpointer owned, GClosure*) { delete static_cast<std::shared_ptr<Saver>*>(owned); },
      GConnectFlags{});
}

}  // namespace zentik::shell::gtk
