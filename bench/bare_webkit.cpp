// The baseline for start-up time and memory: a bare GTK window with a WebKitGTK web view that
// loads one page and nothing else. When the load has finished it prints one JSON line with the
// time since start and the resident memory of this process and of the engine's processes.
//
//   bare_webkit URL     (needs a display; bench/bare_webkit.sh runs it under Xvfb)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const auto started = std::chrono::steady_clock::now();

// VmRSS of /proc/<pid>/status in KiB, 0 when unreadable.
long rss_kib(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

long parent_of(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("PPid:", 0) == 0) return std::stol(line.substr(5));
  }
  return -1;
}

// The web and network processes the engine started for us.
long children_rss_kib() {
  long total = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (parent_of(pid) == static_cast<long>(getpid())) total += rss_kib(pid);
  }
  return total;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer loop) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
  std::printf("{\"load_finished_ms\": %.1f, \"rss_kib\": %ld, \"engine_rss_kib\": %ld}\n",
              elapsed.count(), rss_kib("self"), children_rss_kib());
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
  std::fprintf(stderr, "bare_webkit: could not load %s: %s\n", uri, error->message);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_webkit URL\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bare_webkit: cannot open the display\n");
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), loop);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  g_main_loop_run(loop);
  gtk_widget_destroy(window);
  g_main_loop_unref(loop);
  return 0;
}
