/*
 * Runs a top-level GTK window around a WebKit view, turning GTK and WebKit signals into window
 * events, rule verdicts and page messages, and window requests into GTK calls. The window is built
 * in a fixed order: widgets and page recovery first, then the signals whose handlers use them,
 * then the first load. Handlers receive the object as a raw data pointer, so the destructor
 * disconnects them before anything else. The `gone_` flag records that GTK has destroyed the
 * widget, which can happen while the C++ object is still referenced. Callers work in physical
 * pixels for positions and sizes while GTK works in logical ones, so those values pass through
 * `scale()`.
 */
#include "shell/gtk/gtk_window.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "shell/detail/guard.hpp"
#include "shell/gtk/browser_keys.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/page_message_protocol.hpp"
#include "shell/gtk/permissions.hpp"
#include "shell/gtk/resize_edges.hpp"
#include "shell/gtk/tray_pixels.hpp"

namespace zentik::shell::gtk {

namespace {

// Rounds to the nearest logical pixel, halves away from zero: 1001 physical pixels at scale 2 give
// 500.5 and so 501, and -1001 gives -501. The scale must not be zero, which `scale()` ensures with
// its lower bound of 1.
int to_logical(double physical, int scale) {
  return static_cast<int>(std::lround(physical / static_cast<double>(scale)));
}

// Sizes in the options are already logical, so they are rounded but not divided by the scale. The
// lower bound matters for small values: 0.4 rounds to 0 and comes out as 1.
int logical_pixels(double value) {
  return std::max(1, static_cast<int>(std::lround(value)));
}

// The returned text belongs to the engine's request, so the callers copy it into a string before
// they run a rule. A missing URI becomes an empty string, because building a std::string from null
// is undefined.
const char* request_uri(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri != nullptr ? uri : "";
}

// Without a window above it, a widget is its own toplevel in GTK, so the type check keeps this
// from destroying the bare view.
void destroy_toplevel_of(WebKitWebView* view, gpointer) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(toplevel)) gtk_widget_destroy(toplevel);
}

void show_toplevel_of(WebKitWebView* view, gpointer) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(toplevel)) gtk_widget_show_all(toplevel);
}

}  // namespace

// Makes no widgets: `window_`, `view_` and `recovery_` stay empty until `create` fills them, so an
// object straight from here cannot yet serve the other methods.
GtkWebWindow::GtkWebWindow(GtkApp& app, const WindowOptions& options)
    : Window(options.label),
      app_(app),
      navigation_rule_(options.navigation_rule),
      new_window_rule_(options.new_window_rule) {}

Result<std::shared_ptr<GtkWebWindow>> GtkWebWindow::create(GtkApp& app,
                                                           const WindowOptions& options,
                                                           std::vector<std::string> scripts) {
  // The constructor is private, which rules out make_shared. The shared pointer has to exist
  // before the signals are connected, since the handlers call shared_from_this.
  std::shared_ptr<GtkWebWindow> self(new GtkWebWindow(app, options));

  // We hold a reference of our own because `window_` is still used after GTK has destroyed the
  // widget: the destructor disconnects its handlers through it.
  self->window_ = retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = self->gtk_window();
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, logical_pixels(options.inner_size.width),
                              logical_pixels(options.inner_size.height));
  if (options.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = logical_pixels(options.min_inner_size->width);
    geometry.min_height = logical_pixels(options.min_inner_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_resizable(window, options.resizable);
  // The pixel data must be exactly four bytes for each pixel, so a 32 by 32 icon needs 4096 bytes.
  // The product is computed in size_t, not in the narrower type of the sides. An icon that does
  // not match is passed over and the window is still created.
  if (options.icon && options.icon->width > 0 && options.icon->height > 0 &&
      options.icon->rgba.size() == std::size_t{options.icon->width} * options.icon->height * 4) {
    gtk_window_set_icon(window, to_pixbuf(*options.icon).get());
  }

  auto content = adopt(webkit_user_content_manager_new());
  // The newline before the closing brace matters: a script that ends in a line comment would
  // otherwise swallow the brace. The surrounding block also makes a script's top-level let and
  // const local to it, so scripts cannot share such names with each other.
  for (const auto& text : scripts) {
    // A pop-up the engine opens from our page shares this content manager (the engine will not
    // have it otherwise), but the web process gives its pages no channel: there every script
    // of ours does nothing. A page's own scripts run after these, so no page can have put a
    // channel there first.
    const std::string source = "if (window.ipc !== undefined) {\n" + text + "\n}";
    // The two null lists mean no URL filter, so the script runs for whatever the top frame loads,
    // before the document's own scripts.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    // The content manager took its own reference when the script was added, so ours is given back
    // here.
    webkit_user_script_unref(script);
  }
  // Both properties can only be set while the view is being constructed, hence g_object_new with
  // properties instead of setters afterwards.
  self->view_ =
      retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context(),
                                          "user-content-manager", content.get(), nullptr)));
  // Scripted pop-ups reach the new-window rule instead of being blocked before it.
  webkit_settings_set_javascript_can_open_windows_automatically(
      webkit_web_view_get_settings(self->view()), TRUE);

  // The view is made visible now, but the window is not. `show_impl` shows just the toplevel, so a
  // child left hidden here would stay hidden then.
  gtk_widget_show(GTK_WIDGET(self->view()));
  gtk_container_add(GTK_CONTAINER(window), add_resize_edges(window, GTK_WIDGET(self->view())));
  // Recovery comes before the signals because the load and web-process handlers use `recovery_`
  // without a null check.
  self->recovery_ = std::make_unique<PageRecovery>(self->view(), options.unreachable_page);
  self->connect_signals();
  add_browser_keys(window, self->view());
  handle_permissions(app.context(), self->view(), window, options.url, options.permission_rule);
  // Recorded before the load starts, so that recovery has an address to go back to if the web
  // process ends before the view has a URI of its own.
  self->recovery_->requested(options.url);
  webkit_web_view_load_uri(self->view(), options.url.c_str());
  return self;
}

// Disconnecting comes first: destroying the widget emits "destroy", and `on_destroy` would then
// call shared_from_this on an object whose last reference is gone, which throws. Listeners
// therefore get no Destroyed event when the window ends this way.
GtkWebWindow::~GtkWebWindow() {
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  if (!gone_) gtk_widget_destroy(window_.get());
}

// The handlers are given a plain `this` that holds no reference. The destructor finds them again
// by that same pointer, so a handler connected with other data would outlive the object.
void GtkWebWindow::connect_signals() {
  GtkWidget* window = window_.get();
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
  WebKitWebView* view = view_.get();
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

// Used when nobody needs the event back. `on_delete` has to read the listeners' answer and so
// dispatches its own copy.
void GtkWebWindow::emit(WindowEvent event) {
  // A listener may drop the last reference to this window (a destroyed window leaves the app).
  auto keep_alive = shared_from_this();
  dispatch(event);
}

// Listeners change the event in place, and its final state decides. TRUE stops GTK there and the
// window stays open; FALSE lets GTK destroy the widget, which leads on to `on_destroy`.
gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  auto keep_alive = self->shared_from_this();
  WindowEvent event = CloseRequested{};
  self->dispatch(event);
  return std::get<CloseRequested>(event).close_prevented() ? TRUE : FALSE;
}

// GTK may emit "destroy" more than once for a widget, and the flag keeps Destroyed to a single
// event. It is set before the listeners run, so a listener that asks for `destroy_impl` again gets
// a call that does nothing.
void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (self->gone_) return;
  self->gone_ = true;
  self->last_press_.reset();
  self->emit(Destroyed{});
}

// GTK sends one signal for both moves and resizes, so the values are compared with the last ones
// reported and only real changes go out. The stored values start empty, which makes the first
// signal report both. At scale 2 a content area of 400 by 300 is reported as 800 by 600.
gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  const int scale = self->scale();
  int x = 0;
  int y = 0;
  gtk_window_get_position(self->gtk_window(), &x, &y);
  PhysicalPosition position{x * scale, y * scale};
  PhysicalSize size{static_cast<std::uint32_t>(std::max(0, event->width) * scale),
                    static_cast<std::uint32_t>(std::max(0, event->height) * scale)};
  if (self->last_position_ != position) {
    self->last_position_ = position;
    self->emit(Moved{position});
  }
  // A listener of Moved may have destroyed the window, and no Resized should follow Destroyed.
  if (!self->gone_ && self->last_size_ != size) {
    self->last_size_ = size;
    self->emit(Resized{size});
  }
  return FALSE;
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkWebWindow*>(data)->emit(Focused{true});
  return FALSE;
}

gboolean GtkWebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkWebWindow*>(data)->emit(Focused{false});
  return FALSE;
}

// GTK owns the event only for the length of this call, so a copy is kept for
// `begin_move_drag_impl`, whose request from the page arrives later. FALSE lets the view handle
// the click as usual.
gboolean GtkWebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  self->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return FALSE;
}

// Once the button is up there is no press left to drag with, so a late drag request fails instead
// of starting from an old one.
gboolean GtkWebWindow::on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<GtkWebWindow*>(data)->last_press_.reset();
  return FALSE;
}

// Only navigations are judged here. Requests for a new window take the engine's default at this
// point and meet their own rule in `on_create`.
gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self->navigation_rule_) {
    return FALSE;  // the engine's default: go ahead
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto verdict = NavigationDecision::cancel;  // also when the rule throws
  std::string uri = request_uri(action);
  detail::guard("navigation rule", [&] { verdict = self->navigation_rule_.decide(uri); });
  if (verdict == NavigationDecision::allow) return FALSE;
  // Not ignored here: this may be a sub-frame's navigation, which the engine does not say and
  // which is not the rule's. The web process holds it if it is the main frame's.
  self->hold_navigation(uri);
  // The navigation is let through although the rule cancelled it; TRUE only says that the decision
  // has been made. The URL was queued and sent out beforehand.
  webkit_policy_decision_use(decision);
  return TRUE;
}

// The same URL can be in the queue more than once, one entry for each cancelled navigation. With
// the limit at 16, a 17th entry pushes out the oldest, and a later report for that one finds no
// match and is dropped.
void GtkWebWindow::hold_navigation(const std::string& url) {
  held_navigations_.push_back(url);
  if (held_navigations_.size() > held_navigation_limit) held_navigations_.pop_front();
  // To every web process: a cross-site navigation may go on in another one than the page's.
  webkit_web_context_send_message_to_all_extensions(
      app_.context(),
      webkit_user_message_new(held_navigation_name, g_variant_new_string(url.c_str())));
}

// Each report uses up one entry, so a second report of the same URL counts only if the rule
// cancelled it twice. The entry is removed before the callback runs, because the callback may
// start navigations that change the queue.
void GtkWebWindow::navigation_held(const std::string& url) {
  // Only what this window's rule cancelled: a web process cannot name any URL it likes.
  auto held = std::find(held_navigations_.begin(), held_navigations_.end(), url);
  if (held == held_navigations_.end()) return;
  held_navigations_.erase(held);
  if (!navigation_rule_.cancelled) return;
  auto keep_alive = shared_from_this();
  detail::guard("navigation rule", [&] { navigation_rule_.cancelled(url); });
}

// TRUE tells the engine that the failure is dealt with and keeps its own error page away. For
// other failures recovery decides: it answers true when it has put up the unreachable page.
gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri,
                                      GError* error, gpointer data) {
  // A held navigation fails on purpose and the window keeps its document: no error page.
  if (g_str_has_prefix(uri, held_scheme)) return TRUE;
  return static_cast<GtkWebWindow*>(data)->recovery_->load_failed(event, uri, error) ? TRUE : FALSE;
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  static_cast<GtkWebWindow*>(data)->recovery_->load_changed(event);
}

void GtkWebWindow::on_web_process_terminated(WebKitWebView*,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
  static_cast<GtkWebWindow*>(data)->recovery_->web_process_terminated(reason);
}

// Returning null refuses the pop-up. That is the result when there is no rule, when the rule
// denies and when it throws, since the verdict starts as deny.
GtkWidget* GtkWebWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                   gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  auto verdict = NewWindowDecision::deny;
  if (self->new_window_rule_) {
    std::string uri = request_uri(action);
    detail::guard("new-window rule", [&] { verdict = self->new_window_rule_(uri); });
  }
  if (verdict != NewWindowDecision::allow) return nullptr;

  // The engine's own window: a view related to ours (an unrelated one crashes the engine),
  // with none of our rules, closed when its page asks. It shares our content manager, so the
  // web process is told before its first document that its pages are not ours: they get no
  // channel, and so none of our scripts, the marker and the key included.
  GtkWidget* popup = webkit_web_view_new_with_related_view(view);
  webkit_web_context_send_message_to_all_extensions(
      self->app_.context(),
      webkit_user_message_new(engine_page_name, g_variant_new_uint64(webkit_web_view_get_page_id(
                                                    WEBKIT_WEB_VIEW(popup)))));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), popup);
  // The pop-up's window stays hidden until the engine reports it ready. These two handlers carry
  // no pointer to this object, so the pop-up can outlive the window that opened it.
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(show_toplevel_of), nullptr);
  g_signal_connect(popup, "close", G_CALLBACK(destroy_toplevel_of), nullptr);
  self->app_.keep_engine_window(window);
  return popup;
}

// FALSE leaves a message with an unknown name to the engine. A message with one of our names is
// claimed with TRUE even if its parameters have the wrong type; it is then dropped without
// reaching a handler.
gboolean GtkWebWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (g_strcmp0(name, navigation_held_name) == 0) {
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
      self->navigation_held(g_variant_get_string(parameters, nullptr));
    }
    return TRUE;
  }
  if (g_strcmp0(name, page_message_name) != 0) return FALSE;
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(page_message_format))) {
    return TRUE;
  }
  const char* text = nullptr;
  const char* frame_url = nullptr;
  // g_variant_get writes a whole gboolean, which is an int, so a C++ bool would be too small here.
  gboolean main_frame = FALSE;
  // The ampersands borrow the two strings from the message instead of copying them, so they need
  // no freeing but last only as long as its parameters. The type check above has to come first, as
  // the format must match the variant.
  g_variant_get(parameters, "(&s&sb)", &text, &frame_url, &main_frame);

  const auto& handler = self->app_.message_handler();
  if (handler) {
    auto keep_alive = self->shared_from_this();
    PageMessage page_message{text, frame_url, main_frame != FALSE};
    detail::guard("page message handler", [&] { handler(*self, page_message); });
  }
  return TRUE;
}

// A widget has no GdkWindow until it is realized. Until then no state bits are set, so a window
// that was never shown reads as neither fullscreen nor minimized.
GdkWindowState GtkWebWindow::gdk_state() const {
  GdkWindow* window = gtk_widget_get_window(window_.get());
  return window != nullptr ? gdk_window_get_state(window) : static_cast<GdkWindowState>(0);
}

int GtkWebWindow::scale() const {
  return std::max(1, gtk_widget_get_scale_factor(window_.get()));
}

// The token is only read here, so that a following `focus_impl` can still take it. Recovery is
// told after the window is shown, and reloads a page whose web process ended when the reload
// budget was spent.
Result<void> GtkWebWindow::show_impl() {
  // A hidden window mapped for a launch carries its token from the start (focus takes it).
  const std::string& token = app_.activation_token();
  if (!token.empty() && !gtk_widget_get_visible(window_.get())) {
    gtk_window_set_startup_id(gtk_window(), token.c_str());
  }
  gtk_widget_show(window_.get());
  recovery_->window_shown();
  return {};
}

Result<void> GtkWebWindow::hide_impl() {
  gtk_widget_hide(window_.get());
  return {};
}

Result<void> GtkWebWindow::unminimize_impl() {
  gtk_window_deiconify(gtk_window());
  return {};
}

Result<void> GtkWebWindow::focus_impl() {
  if (!gtk_widget_get_visible(window_.get())) return fail("a hidden window cannot take the focus");
  // A launch's token carries the user's request to the window manager (on X11 with the time of
  // the user's action in it); without one the window manager may keep the window behind.
  const std::string token = app_.take_activation_token();
  if (!token.empty()) gtk_window_set_startup_id(gtk_window(), token.c_str());
  // Outside the handling of an event GTK gives the time as 0, its value for the current time.
  gtk_window_present_with_time(gtk_window(), gtk_get_current_event_time());
  return {};
}

// Like the other state changes below, this is a request to the window manager. Success means that
// it was sent, and `is_minimized_impl` may still give the old state right afterwards.
Result<void> GtkWebWindow::minimize_impl() {
  gtk_window_iconify(gtk_window());
  return {};
}

Result<void> GtkWebWindow::maximize_impl() {
  gtk_window_maximize(gtk_window());
  return {};
}

Result<void> GtkWebWindow::unmaximize_impl() {
  gtk_window_unmaximize(gtk_window());
  return {};
}

Result<void> GtkWebWindow::set_fullscreen_impl(bool fullscreen) {
  if (fullscreen) {
    gtk_window_fullscreen(gtk_window());
  } else {
    gtk_window_unfullscreen(gtk_window());
  }
  return {};
}

Result<void> GtkWebWindow::set_decorations_impl(bool decorations) {
  gtk_window_set_decorated(gtk_window(), decorations);
  return {};
}

// Rounding can shift an odd position: 101 at scale 2 becomes logical 51, which
// `outer_position_impl` reads back as 102.
Result<void> GtkWebWindow::set_outer_position_impl(PhysicalPosition position) {
  const int factor = scale();
  gtk_window_move(gtk_window(), to_logical(position.x, factor), to_logical(position.y, factor));
  return {};
}

// Zero is refused, but a tiny size is raised to one logical pixel: 1 physical pixel at scale 3
// rounds to 0 and becomes 1.
Result<void> GtkWebWindow::set_inner_size_impl(PhysicalSize size) {
  if (size.width == 0 || size.height == 0) return fail("a window cannot be resized to nothing");
  const int factor = scale();
  gtk_window_resize(gtk_window(), std::max(1, to_logical(size.width, factor)),
                    std::max(1, to_logical(size.height, factor)));
  return {};
}

// Works only between a press seen by `on_button_press` and its release, because the window manager
// needs that press's button, root position and time. `press` refers into `last_press_`, so the
// reset has to come after the call.
Result<void> GtkWebWindow::begin_move_drag_impl() {
  if (!last_press_) return fail("no mouse button is held down on the window");
  const GdkEventButton& press = last_press_->button;
  gtk_window_begin_move_drag(gtk_window(), static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                             press.time);
  // The window manager now owns the pointer; the release will not come to us.
  last_press_.reset();
  return {};
}

// The view's text need not end in a null byte, so it is copied into a string for the C call.
// Recovery learns the address first, as in `create`.
Result<void> GtkWebWindow::navigate_impl(std::string_view url) {
  recovery_->requested(std::string(url));
  webkit_web_view_load_uri(view(), std::string(url).c_str());
  return {};
}

// The length is passed along, so the script needs no terminator. Without a callback the script's
// result and its errors are dropped, and success says only that it was handed to the engine.
Result<void> GtkWebWindow::eval_impl(std::string_view script) {
  webkit_web_view_evaluate_javascript(view(), script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

// GTK emits "destroy" during this call, so listeners have had Destroyed by the time it returns. A
// second call succeeds and does nothing.
Result<void> GtkWebWindow::destroy_impl() {
  if (!gone_) gtk_widget_destroy(window_.get());
  return {};
}

Result<bool> GtkWebWindow::is_fullscreen_impl() const {
  return (gdk_state() & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> GtkWebWindow::is_maximized_impl() const {
  return gtk_window_is_maximized(gtk_window()) != FALSE;
}

Result<bool> GtkWebWindow::is_minimized_impl() const {
  return (gdk_state() & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// Tells whether the window has been shown, not whether it can be seen: a minimized window still
// counts as visible.
Result<bool> GtkWebWindow::is_visible_impl() const {
  return gtk_widget_get_visible(window_.get()) != FALSE;
}

Result<bool> GtkWebWindow::is_focused_impl() const {
  return gtk_window_is_active(gtk_window()) != FALSE;
}

Result<bool> GtkWebWindow::is_decorated_impl() const {
  return gtk_window_get_decorated(gtk_window()) != FALSE;
}

Result<bool> GtkWebWindow::is_resizable_impl() const {
  return gtk_window_get_resizable(gtk_window()) != FALSE;
}

Result<PhysicalPosition> GtkWebWindow::outer_position_impl() const {
  int x = 0;
  int y = 0;
  gtk_window_get_position(gtk_window(), &x, &y);
  const int factor = scale();
  return PhysicalPosition{x * factor, y * factor};
}

// Negative values are raised to 0 before the cast, as they would otherwise wrap to huge unsigned
// sizes.
Result<PhysicalSize> GtkWebWindow::inner_size_impl() const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  const int factor = scale();
  return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width) * factor),
                      static_cast<std::uint32_t>(std::max(0, height) * factor)};
}

Result<double> GtkWebWindow::scale_factor_impl() const {
  return static_cast<double>(scale());
}

// Each monitor is scaled by its own factor, not the window's. One at logical x 1920, 1920 by 1080
// with factor 2, is listed at x 3840 with a size of 3840 by 2160. An unknown model gives an empty
// name.
Result<std::vector<Monitor>> GtkWebWindow::monitors_impl() const {
  GdkDisplay* display = gtk_widget_get_display(window_.get());
  std::vector<Monitor> monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int factor = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const char* model = gdk_monitor_get_model(monitor);
    monitors.push_back(
        Monitor{model != nullptr ? model : "", PhysicalPosition{area.x * factor, area.y * factor},
                PhysicalSize{static_cast<std::uint32_t>(std::max(0, area.width) * factor),
                             static_cast<std::uint32_t>(std::max(0, area.height) * factor)},
                static_cast<double>(factor)});
  }
  return monitors;
}

// The view has no URI before its first load, and that case gives an empty string, not an error.
Result<std::string> GtkWebWindow::url_impl() const {
  const char* uri = webkit_web_view_get_uri(view());
  return std::string(uri != nullptr ? uri : "");
}

}  // namespace zentik::shell::gtk
