// A GTK window holding one WebKit web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/page_recovery.hpp"
#include "shell/window.hpp"
#include "shell/window_options.hpp"

namespace zentik::shell::gtk {

class GtkApp;

// Owned through shared pointers that come from `create`. The object may outlive its GTK widget:
// once the widget is destroyed, `gone_` is set and the object merely waits for its last reference
// to go.
class GtkWebWindow final : public Window {
 public:
  // Builds the window hidden and starts loading `options.url`.
  [[nodiscard]] static Result<std::shared_ptr<GtkWebWindow>> create(
      GtkApp& app, const WindowOptions& options, std::vector<std::string> scripts);
  ~GtkWebWindow() override;

  // Both accessors lend a pointer without adding a reference, so a caller that keeps one past this
  // object's life has to take its own.
  WebKitWebView* view() const { return view_.get(); }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_.get()); }

 protected:
  Result<void> show_impl() override;
  Result<void> hide_impl() override;
  Result<void> unminimize_impl() override;
  Result<void> focus_impl() override;
  Result<void> minimize_impl() override;
  Result<void> maximize_impl() override;
  Result<void> unmaximize_impl() override;
  Result<void> set_fullscreen_impl(bool fullscreen) override;
  Result<void> set_decorations_impl(bool decorations) override;
  Result<void> set_outer_position_impl(PhysicalPosition position) override;
  Result<void> set_inner_size_impl(PhysicalSize size) override;
  Result<void> begin_move_drag_impl() override;
  Result<void> navigate_impl(std::string_view url) override;
  Result<void> eval_impl(std::string_view script) override;
  Result<void> destroy_impl() override;
  Result<bool> is_fullscreen_impl() const override;
  Result<bool> is_maximized_impl() const override;
  Result<bool> is_minimized_impl() const override;
  Result<bool> is_visible_impl() const override;
  Result<bool> is_focused_impl() const override;
  Result<bool> is_decorated_impl() const override;
  Result<bool> is_resizable_impl() const override;
  // Positions and sizes here and in the setters are physical pixels, that is GTK's logical values
  // times the window's scale factor.
  Result<PhysicalPosition> outer_position_impl() const override;
  Result<PhysicalSize> inner_size_impl() const override;
  Result<double> scale_factor_impl() const override;
  Result<std::vector<Monitor>> monitors_impl() const override;
  Result<std::string> url_impl() const override;

 private:
  // Lets unique_ptr free an event copied with gdk_event_copy, which must go back through GDK and
  // not through delete.
  struct GdkEventFree {
    void operator()(GdkEvent* event) const { gdk_event_free(event); }
  };

  // Private so that nobody can hold an object without widgets or one outside a shared pointer.
  GtkWebWindow(GtkApp& app, const WindowOptions& options);
  void connect_signals();
  void emit(WindowEvent event);
  GdkWindowState gdk_state() const;
  int scale() const;

  // The handlers are static because GTK calls plain C functions. The last argument is the `this`
  // that `connect_signals` registered, and the parameter order has to match each signal:
  // G_CALLBACK casts the type away, so the compiler reports no mismatch.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*,
                                 gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  // The first half of a cancelled navigation: queue the URL and tell the web processes.
  // `navigation_held` is the second half, run when one of them reports that it stopped the main
  // frame.
  void hold_navigation(const std::string& url);
  void navigation_held(const std::string& url);

  // A plain reference, so the app has to outlive its windows.
  GtkApp& app_;
  NavigationRule navigation_rule_;
  NewWindowRule new_window_rule_;
  std::deque<std::string> held_navigations_;  // cancelled by the rule, not yet known as ours
  GObjectPtr<GtkWidget> window_;
  GObjectPtr<WebKitWebView> view_;
  // Works on the view through a raw pointer. Being declared after `view_`, it is destroyed first,
  // and its timer and network handler go with it.
  std::unique_ptr<PageRecovery> recovery_;
  std::unique_ptr<GdkEvent, GdkEventFree> last_press_;  // the press a page's drag call belongs to
  // The last values sent to listeners, in physical pixels; empty until the first configure signal.
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;
  // Set once, when GTK destroys the widget, and never cleared. It guards against a second destroy
  // and a second Destroyed event.
  bool gone_ = false;
};

}  // namespace zentik::shell::gtk
