// Loaded by WebKit into every web process. Gives every frame's page world a
// `window.ipc.postMessage(text)` that tells the UI process which frame really sent the text: the
// engine's own script message handlers are reachable from every frame, cross-origin ones too,
// and do not say who called them.
#include <webkit2/webkit-web-extension.h>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/page_message_protocol.hpp"

namespace {

using zentik::shell::gtk::adopt;
using zentik::shell::gtk::GCharPtr;
using zentik::shell::gtk::page_message_format;
using zentik::shell::gtk::page_message_name;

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

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (world != webkit_script_world_get_default()) return;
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
  auto global = adopt(jsc_context_get_global_object(context.get()));
  // Configurable: a non-configurable global would make a page's own `let ipc` a syntax error.
  jsc_value_object_define_property_data(global.get(), "ipc", JSC_VALUE_PROPERTY_CONFIGURABLE,
                                        ipc.get());
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
