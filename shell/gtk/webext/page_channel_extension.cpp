// Loaded by WebKit into every web process. Gives every frame of our windows' pages a
// `window.ipc.postMessage(text)` that tells the UI process which frame really sent the text: the
// engine's own script message handlers are reachable from every frame, cross-origin ones too,
// and do not say who called them. The pages of the pop-ups the engine opens from ours get none.
// It also holds the main frame's navigations that a window's rule cancelled.

#include <webkit2/webkit-web-extension.h>

#include <set>
#include <string>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/page_message_protocol.hpp"
#include "shell/gtk/webext/held_navigations.hpp"

namespace {

using zentik::shell::gtk::adopt;
using zentik::shell::gtk::engine_page_name;
using zentik::shell::gtk::expect_held_navigation;
using zentik::shell::gtk::GCharPtr;
using zentik::shell::gtk::held_navigation_name;
using zentik::shell::gtk::page_message_format;
using zentik::shell::gtk::page_message_name;
using zentik::shell::gtk::unreachable_scheme;
using zentik::shell::gtk::watch_for_held_navigations;

// Counts the documents a frame has had, so that a function kept from an earlier document (by a
// window it opened, say) cannot speak for the document that replaced it.
constexpr const char* generation_key = "zentik-document-generation";

guint document_generation(WebKitFrame* frame) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(frame), generation_key));
}

struct Sender {
  GWeakRef page;
  GWeakRef frame;
  guint generation = 0;
};

void free_sender(gpointer data) {
  auto* sender = static_cast<Sender*>(data);
  g_weak_ref_clear(&sender->page);
  g_weak_ref_clear(&sender->frame);
  delete sender;
}

void post_message(const char* text, gpointer data) {
  auto* sender = static_cast<Sender*>(data);
  auto page = adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(&sender->page)));
  auto frame = adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&sender->frame)));
  if (!page || !frame || document_generation(frame.get()) != sender->generation) return;

  const char* uri = webkit_frame_get_uri(frame.get());
  GCharPtr valid_text(g_utf8_make_valid(text != nullptr ? text : "", -1));
  GCharPtr valid_uri(g_utf8_make_valid(uri != nullptr ? uri : "", -1));
  GVariant* parameters = g_variant_new(page_message_format, valid_text.get(), valid_uri.get(),
                                       webkit_frame_is_main_frame(frame.get()));
  webkit_web_page_send_message_to_view(page.get(),
                                       webkit_user_message_new(page_message_name, parameters),
                                       nullptr, nullptr, nullptr);
}

// The pages of the windows the engine opened for our pages (allowed pop-ups), by page id, as the
// UI process names them. Such a view shares our content manager with its opener (the engine
// insists), so it is told apart here: it gets no channel, and without the channel the scripts of
// that manager do nothing (see GtkWebWindow::create).
std::set<guint64>& engine_pages() {
  static std::set<guint64> pages;
  return pages;
}

constexpr const char* engine_page_key = "zentik-engine-page";

// A page is an engine page once the UI process has named it, or once its top-level document
// starts with an opener: the UI's word can come after the pop-up's first, blank document, whose
// window a same-origin document then keeps. Our windows' pages never have an opener, and a
// page's own scripts cannot run before this is asked of its document.
bool is_bridge_page(WebKitWebPage* page, WebKitFrame* frame) {
  if (g_object_get_data(G_OBJECT(page), engine_page_key) != nullptr) return false;
  bool engine = engine_pages().contains(webkit_web_page_get_id(page));
  if (!engine && webkit_frame_is_main_frame(frame)) {
    auto context = adopt(webkit_frame_get_js_context(frame));
    auto answer = adopt(jsc_context_evaluate(context.get(), "window.opener !== null", -1));
    engine = answer && jsc_value_to_boolean(answer.get());
  }
  if (engine) g_object_set_data(G_OBJECT(page), engine_page_key, GINT_TO_POINTER(1));
  return !engine;
}

// A window's unreachable page: ours, but it must not be able to call the program. Asked of the
// document itself; the frame's address is the failed load's.
bool is_unreachable_page(WebKitFrame* frame) {
  if (!webkit_frame_is_main_frame(frame)) return false;
  auto context = adopt(webkit_frame_get_js_context(frame));
  auto protocol = adopt(jsc_context_evaluate(context.get(), "location.protocol", -1));
  if (!protocol || !jsc_value_is_string(protocol.get())) return false;
  GCharPtr text(jsc_value_to_string(protocol.get()));
  return g_strcmp0(text.get(), (std::string(unreachable_scheme) + ":").c_str()) == 0;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (world != webkit_script_world_get_default()) return;
  if (!is_bridge_page(page, frame) || is_unreachable_page(frame)) return;
  const guint generation = document_generation(frame) + 1;
  g_object_set_data(G_OBJECT(frame), generation_key, GUINT_TO_POINTER(generation));

  auto* sender = new Sender;
  g_weak_ref_init(&sender->page, page);
  g_weak_ref_init(&sender->frame, frame);
  sender->generation = generation;

  auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  auto function =
      adopt(jsc_value_new_function(context.get(), "postMessage", G_CALLBACK(post_message), sender,
                                   free_sender, G_TYPE_NONE, 1, G_TYPE_STRING));
  auto ipc = adopt(jsc_value_new_object(context.get(), nullptr, nullptr));
  jsc_value_object_define_property_data(ipc.get(), "postMessage", JSC_VALUE_PROPERTY_ENUMERABLE,
                                        function.get());
  auto freeze = adopt(jsc_context_evaluate(context.get(), "Object.freeze", -1));
  adopt(jsc_value_function_call(freeze.get(), JSC_TYPE_VALUE, ipc.get(), G_TYPE_NONE));
  auto global = adopt(jsc_context_get_global_object(context.get()));
  // Neither writable nor configurable: no page script can put a channel of its own in its
  // place (and read what the bridge sends through it). The price: a page's own top-level
  // `let ipc` is a syntax error, as for any other fixed global.
  jsc_value_object_define_property_data(global.get(), "ipc", static_cast<JSCValuePropertyFlags>(0),
                                        ipc.get());
}

}  // namespace

gboolean on_extension_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (g_strcmp0(name, held_navigation_name) == 0) {
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
      expect_held_navigation(g_variant_get_string(parameters, nullptr));
    }
    return TRUE;
  }
  if (g_strcmp0(name, engine_page_name) != 0) return FALSE;
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_UINT64)) {
    engine_pages().insert(g_variant_get_uint64(parameters));
  }
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  watch_for_held_navigations(page);
}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_extension_message), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
