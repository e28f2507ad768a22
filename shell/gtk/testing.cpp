/*
 * Reaches the engine behind the shell's abstract App and Window by casting them to their GTK
 * classes. With an object of another kind, the certificate hook returns an error, while the window
 * queries give zero or an empty string.
 */
#include "shell/gtk/testing.hpp"

#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/scheme_exchange.hpp"

namespace zentik::shell::gtk::testing {

Result<void> trust_certificate(App& app, const std::string& certificate_pem,
                               const std::string& host) {
  auto* gtk_app = dynamic_cast<GtkApp*>(&app);
  if (gtk_app == nullptr) return fail("not a GTK application");
  GError* raw_error = nullptr;
  auto certificate = adopt(g_tls_certificate_new_from_pem(certificate_pem.c_str(), -1, &raw_error));
  // Taken over only after the parse, which writes through raw_error; a null certificate comes with
  // an error set, so its message can be read.
  GErrorPtr error(raw_error);
  if (!certificate) return fail(std::string("bad certificate: ") + error->message);
  webkit_web_context_allow_tls_certificate_for_host(gtk_app->context(), certificate.get(),
                                                    host.c_str());
  return {};
}

std::size_t parked_scheme_requests(Window& window) {
  auto* gtk_window = dynamic_cast<GtkWebWindow*>(&window);
  return gtk_window == nullptr ? 0 : parked_request_count(gtk_window->view());
}

std::string page_title(Window& window) {
  auto* gtk_window = dynamic_cast<GtkWebWindow*>(&window);
  const char* title =
      gtk_window == nullptr ? nullptr : webkit_web_view_get_title(gtk_window->view());
  return title != nullptr ? title : "";
}

// Popup windows such as menus are in GTK's list too and are left out; hidden top-level windows
// still count.
std::size_t toplevel_window_count() {
  GList* toplevels = gtk_window_list_toplevels();
  std::size_t count = 0;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (gtk_window_get_window_type(GTK_WINDOW(item->data)) == GTK_WINDOW_TOPLEVEL) ++count;
  }
  g_list_free(toplevels);
  return count;
}

}  // namespace zentik::shell::gtk::testing
