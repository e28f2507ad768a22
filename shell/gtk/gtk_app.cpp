/*
 * Runs the application on GTK, with one WebKitGTK context and GLib's default main loop. `create`
 * opens the display, finds the page channel's extension, then builds the object and its context,
 * so a failure at any step yields an error and no app. Callbacks held by the context or the main
 * loop can fire after the app is gone; they reach it through small heap cells whose back pointer
 * the destructor clears, and they check that pointer first.
 */
#include "shell/gtk/gtk_app.hpp"

#include <glib/gstdio.h>

#include <system_error>

#include "shell/detail/guard.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/extension_dir.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/page_message_protocol.hpp"
#include "shell/gtk/scheme_exchange.hpp"

namespace zentik::shell {

Result<std::unique_ptr<App>> detail::make_platform_app(AppParts parts) {
  return gtk::GtkApp::create(std::move(parts));
}

}  // namespace zentik::shell

namespace zentik::shell::gtk {

// Lives as long as the web context, which the engine may keep after we are gone.
struct GtkApp::SchemeBinding {
  GtkApp* app = nullptr;
  // Index into `parts().schemes`, so that list must keep its order once the schemes are
  // registered.
  std::size_t scheme = 0;
};

// Tells a queued wake-up whether the application it was meant for still exists.
struct GtkApp::Alive {
  GtkApp* app = nullptr;
};

GtkApp::GtkApp(detail::AppParts parts, std::filesystem::path profile_dir)
    : App(std::move(parts)),
      profile_dir_(std::move(profile_dir)),
      alive_(std::make_shared<Alive>(Alive{this})) {}

Result<std::unique_ptr<App>> GtkApp::create(detail::AppParts parts) {
  // The X11 class and the Wayland application id come from these, which GTK reads as it opens
  // the display: a desktop shell then finds the desktop entry of that name for our windows.
  const std::string& application_id = parts.config.application_id;
  if (!application_id.empty()) g_set_prgname(application_id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  // GTK's default class is the program name with its first letter in upper case; this puts the id
  // back unchanged, so both names match.
  if (!application_id.empty()) gdk_set_program_class(application_id.c_str());
  auto extension_dir = find_extension_dir();
  if (!extension_dir) return std::unexpected(extension_dir.error());

  // Read before `parts` is moved from below; `application_id` refers into `parts` too and must not
  // be used after that move.
  std::filesystem::path profile_dir =
      std::filesystem::path(g_get_user_data_dir()) / parts.config.identifier;
  std::unique_ptr<GtkApp> app(new GtkApp(std::move(parts), std::move(profile_dir)));
  if (auto ready = app->set_up_context(*extension_dir); !ready) {
    return std::unexpected(ready.error());
  }
  return std::unique_ptr<App>(std::move(app));
}

Result<void> GtkApp::set_up_context(const std::filesystem::path& extension_dir) {
  // An existing folder counts as success. Mode 0700 keeps a newly made profile, with its session
  // cookies, readable by this user only.
  if (g_mkdir_with_parents(profile_dir_.c_str(), 0700) != 0) {
    return fail("cannot create the profile folder " + profile_dir_.string() + ": " +
                std::generic_category().message(errno));
  }
  const auto cache_dir =
      std::filesystem::path(g_get_user_cache_dir()) / config().identifier / "webkit";
  // The context takes its own reference to the manager, so ours can go when this function returns.
  auto manager =
      adopt(webkit_website_data_manager_new("base-data-directory", profile_dir_.c_str(),
                                            "base-cache-directory", cache_dir.c_str(), nullptr));
  // Without this the engine keeps cookies, and with them the signed-in session, in memory only.
  const auto cookies = profile_dir_ / "cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_web_context_set_web_extensions_directory(context_.get(), extension_dir.c_str());

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  const auto& schemes = parts().schemes;
  for (std::size_t i = 0; i < schemes.size(); ++i) {
    const char* name = schemes[i].first.c_str();
    // The context frees the binding through the destroy callback given below; `bindings_` only
    // keeps a pointer so that the destructor can clear `app`.
    auto* binding = new SchemeBinding{this, i};
    bindings_.push_back(binding);
    webkit_web_context_register_uri_scheme(
        context_.get(), name,
        [](WebKitURISchemeRequest* request, gpointer data) {
          auto* bound = static_cast<SchemeBinding*>(data);
          // The request still needs an answer, or the page would wait for it forever. The engine
          // copies the error, so it is freed here.
          if (bound->app == nullptr) {
            GError* error =
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application has ended");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
          }
          bound->app->handle_scheme_request(bound->scheme, request);
        },
        binding, [](gpointer data) { delete static_cast<SchemeBinding*>(data); });
    // Secure: https pages may call it without mixed-content blocking. CORS-enabled: pages of
    // any origin may fetch it, under the answer's access-control headers.
    webkit_security_manager_register_uri_scheme_as_secure(security, name);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name);
  }
  // Where the web process sends a held navigation: every request fails, so the window keeps
  // its document.
  webkit_web_context_register_uri_scheme(
      context_.get(), held_scheme,
      [](WebKitURISchemeRequest* request, gpointer) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "held");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
      },
      nullptr, nullptr);
  save_downloads(context_.get(),
                 [alive = std::weak_ptr<Alive>(alive_)](const std::filesystem::path& file) {
                   const auto app = alive.lock();
                   // Two cases: the lock fails once the cell is gone, while a wake-up still queued
                   // can keep the cell alive with `app` already null.
                   if (!app || app->app == nullptr) return;
                   const auto& handler = app->app->parts().download_finished;
                   if (handler) handler(*app->app, file);
                 });
  return {};
}

GtkApp::~GtkApp() {
  // Must come first: virtual calls still reach this class's overrides here, which they no longer
  // would from the base destructor.
  shut_down();
  for (GtkWidget*& window : engine_windows_) {
    if (window == nullptr) continue;
    // The address must be that of the list's own slot, hence the loop by reference. If someone
    // else still holds the window, a weak pointer left in place would later write into a freed
    // list node.
    g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    gtk_widget_destroy(window);
  }
  alive_->app = nullptr;
  // The bindings are still valid here, because `context_` is released only after this body ends.
  for (SchemeBinding* binding : bindings_) binding->app = nullptr;
}

void GtkApp::handle_scheme_request(std::size_t scheme, WebKitURISchemeRequest* request) {
  // Null when the request has no view or its view belongs to an engine window, so handlers must
  // accept a null window.
  std::shared_ptr<Window> window = window_for_view(webkit_uri_scheme_request_get_web_view(request));
  SchemeRequest read = read_scheme_request(request);
  SchemeResponder respond = make_scheme_responder(request);
  const auto& handler = parts().schemes[scheme].second;
  detail::guard("scheme handler", [&] { handler(window, std::move(read), std::move(respond)); });
}

std::shared_ptr<Window> GtkApp::window_for_view(WebKitWebView* view) const {
  if (view == nullptr) return nullptr;
  for (auto& window : windows()) {
    auto* gtk_window = dynamic_cast<GtkWebWindow*>(window.get());
    if (gtk_window != nullptr && gtk_window->view() == view) return window;
  }
  return nullptr;
}

void GtkApp::keep_engine_window(GtkWidget* window) {
  // Drops the slots of windows closed since the last call; GObject has set those to null.
  std::erase(engine_windows_, nullptr);
  // GObject keeps the slot's address, so the container must never move its elements: a list does
  // not, a growing vector would.
  GtkWidget*& slot = engine_windows_.emplace_back(window);
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&slot));
}

void GtkApp::run_loop_impl(std::move_only_function<void()> ready) {
  loop_ = g_main_loop_new(nullptr, FALSE);
  using Ready = std::move_only_function<void()>;
  // Queued rather than called directly, so `ready` runs inside the loop and a quit it asks for
  // takes effect.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Ready*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Ready(std::move(ready)), [](gpointer data) { delete static_cast<Ready*>(data); });
  g_main_loop_run(loop_);
  // Clearing `loop_` turns a later quit into a no-op instead of a use of a freed loop.
  g_main_loop_unref(std::exchange(loop_, nullptr));
}

void GtkApp::quit_loop_impl() {
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void GtkApp::wake_impl() {
  // GLib accepts new sources from any thread, and the callback runs on the thread that runs the
  // main loop. The source holds its own share of the cell, so the check stays valid even if the
  // app is destroyed first.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        if (GtkApp* app = (*static_cast<std::shared_ptr<Alive>*>(data))->app) app->drain_posted();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Alive>(alive_),
      [](gpointer data) { delete static_cast<std::shared_ptr<Alive>*>(data); });
}

Result<std::shared_ptr<Window>> GtkApp::create_window_impl(const WindowOptions& options,
                                                           std::vector<std::string> scripts) {
  auto window = GtkWebWindow::create(*this, options, std::move(scripts));
  if (!window) return std::unexpected(window.error());
  return std::shared_ptr<Window>(std::move(*window));
}

}  // namespace zentik::shell::gtk
