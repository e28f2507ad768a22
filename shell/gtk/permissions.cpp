/*
 * Connects a web view's permission and notification signals to the window's rule. Each request is
 * sorted into a kind, put to the rule with the view's current address, and then allowed, denied or
 * handed to a dialog that answers later. Both signal handlers share one heap-allocated Binding
 * that carries the rule and the window. Deny is the outcome wherever nothing else is decided: no
 * rule, a rule that throws, or a dialog closed without Allow.
 */
#include "shell/gtk/permissions.hpp"

#include <memory>
#include <utility>

#include "shell/detail/guard.hpp"

namespace zentik::shell::gtk {

namespace {

// One instance serves both signal handlers: the permission-request connection owns it and the
// show-notification one borrows it.
struct Binding {
  PermissionRule rule;
  GtkWindow* window = nullptr;  // the view's toplevel, which outlives the view's signals
};

PermissionKind kind_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::geolocation;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // A request for both is asked as the camera's; a request for the screen is no camera.
    if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::other;
    if (webkit_user_media_permission_is_for_video_device(media)) return PermissionKind::camera;
    if (webkit_user_media_permission_is_for_audio_device(media)) return PermissionKind::microphone;
  }
  return PermissionKind::other;
}

// Each text holds exactly one %s, which ask() replaces. The user-media cast is valid because
// kind_of() gives camera to user-media requests only.
const char* question_for(PermissionKind kind, WebKitPermissionRequest* request) {
  if (kind == PermissionKind::camera && webkit_user_media_permission_is_for_audio_device(
                                            WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))) {
    return "%s wants to use your camera and microphone.";
  }
  switch (kind) {
    case PermissionKind::camera:
      return "%s wants to use your camera.";
    case PermissionKind::microphone:
      return "%s wants to use your microphone.";
    case PermissionKind::geolocation:
      return "%s wants to know your location.";
    case PermissionKind::notifications:
    case PermissionKind::other:
      break;
  }
  return "%s wants a permission.";
}

// Drops the path and query, keeping scheme, host and any non-default port. The full address stands
// in when no origin can be made or the origin has no text form.
std::string origin_of(const char* uri) {
  if (uri == nullptr) return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (origin == nullptr) return uri;
  gchar* text = webkit_security_origin_to_string(origin);
  std::string out = text != nullptr ? text : uri;
  g_free(text);
  webkit_security_origin_unref(origin);
  return out;
}

// Returns before the user answers. The signal connection holds its own reference, which keeps the
// request alive until the dialog is gone.
void ask(GtkWindow* window, WebKitPermissionRequest* request, PermissionKind kind,
         const std::string& page_url) {
  std::string question = question_for(kind, request);
  question.replace(question.find("%s"), 2, origin_of(page_url.c_str()));
  // The question is an argument to "%s", so a percent sign in the address is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Zentik");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Deny", GTK_RESPONSE_REJECT, "Allow",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer data) {
        auto* held = static_cast<WebKitPermissionRequest*>(data);
        // Escape or closing the dialog gives a different response code, and so denies.
        if (response == GTK_RESPONSE_ACCEPT) {
          webkit_permission_request_allow(held);
        } else {
          webkit_permission_request_deny(held);
        }
        // Destroying the dialog drops the connection's reference to the request, so the answer has
        // to come first.
        gtk_widget_destroy(GTK_WIDGET(shown));
      }),
      g_object_ref(request), [](gpointer data, GClosure*) { g_object_unref(data); },
      GConnectFlags{});
  gtk_widget_show(dialog);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  const PermissionKind kind = kind_of(request);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string page_url = uri != nullptr ? uri : "";
  auto verdict = PermissionVerdict::deny;  // also when the rule throws
  if (binding->rule) {
    detail::guard("permission rule", [&] { verdict = binding->rule(kind, page_url); });
  }
  // A request of kind other, screen capture included, has no question that says what is wanted, so
  // the user is not asked: ask turns into deny, while allow still allows.
  if (verdict == PermissionVerdict::ask && kind == PermissionKind::other) {
    verdict = PermissionVerdict::deny;
  }
  switch (verdict) {
    case PermissionVerdict::allow:
      webkit_permission_request_allow(request);
      break;
    case PermissionVerdict::ask:
      ask(binding->window, request, kind, page_url);
      break;
    case PermissionVerdict::deny:
      webkit_permission_request_deny(request);
      break;
  }
  // Tells the engine the request is dealt with, also when a dialog has yet to answer it.
  return TRUE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  // The click handler gets the window itself rather than the binding, so it does not rely on the
  // binding still existing.
  g_signal_connect(notification, "clicked", G_CALLBACK(+[](WebKitNotification*, gpointer window) {
                     gtk_widget_show(GTK_WIDGET(window));
                     gtk_window_present(GTK_WINDOW(window));
                   }),
                   binding->window);
  return FALSE;  // the engine shows it
}

}  // namespace

void handle_permissions(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window,
                        const std::string& start_url, PermissionRule rule) {
  // The rule is called here before it is moved into the binding. Only allow grants anything up
  // front; with ask, the question waits for the page's own request.
  if (rule) {
    auto verdict = PermissionVerdict::deny;
    detail::guard("permission rule",
                  [&] { verdict = rule(PermissionKind::notifications, start_url); });
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(start_url.c_str());
    if (verdict == PermissionVerdict::allow && origin != nullptr) {
      // The list borrows the origin: g_list_free releases just the links, and the origin's
      // reference is dropped separately afterwards.
      GList* allowed = g_list_append(nullptr, origin);
      webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
      g_list_free(allowed);
    }
    if (origin != nullptr) webkit_security_origin_unref(origin);
  }
  auto* binding = new Binding{std::move(rule), window};
  g_signal_connect_data(
      view, "permission-request", G_CALLBACK(on_permission_request), binding,
      [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags{});
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), binding);
}

}  // namespace zentik::shell::gtk
