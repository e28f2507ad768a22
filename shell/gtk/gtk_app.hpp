// The application on GTK 3 + WebKitGTK: GLib's default main loop, one web context per
// application, with the profile folder, the private schemes and the page-message extension.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <list>
#include <memory>
#include <vector>

#include "shell/app.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace zentik::shell::gtk {

class GtkApp final : public App {
 public:
  [[nodiscard]] static Result<std::unique_ptr<App>> create(detail::AppParts parts);
  ~GtkApp() override;

  WebKitWebContext* context() const { return context_.get(); }
  const MessageHandler& message_handler() const { return parts().message_handler; }
  std::shared_ptr<Window> window_for_view(WebKitWebView* view) const;
  // A window the engine asked for and a new-window rule allowed: not ours to track, but ours to
  // close when the application goes away.
  void keep_engine_window(GtkWidget* window);

 protected:
  void run_loop_impl(std::move_only_function<void()> ready) override;
  void quit_loop_impl() override;
  void wake_impl() override;
  Result<std::shared_ptr<Window>> create_window_impl(const WindowOptions& options,
                                                     std::vector<std::string> scripts) override;
  std::filesystem::path profile_dir_impl() const override { return profile_dir_; }

 private:
  struct SchemeBinding;
  struct Alive;

  GtkApp(detail::AppParts parts, std::filesystem::path profile_dir);
  [[nodiscard]] Result<void> set_up_context(const std::filesystem::path& extension_dir);
  void handle_scheme_request(std::size_t scheme, WebKitURISchemeRequest* request);

  std::filesystem::path profile_dir_;
  GObjectPtr<WebKitWebContext> context_;
  std::shared_ptr<Alive> alive_;
  std::vector<SchemeBinding*> bindings_;  // owned by the context, which may outlive us
  std::list<GtkWidget*> engine_windows_;  // weak pointers, cleared when a window goes
  GMainLoop* loop_ = nullptr;
};

}  // namespace zentik::shell::gtk
