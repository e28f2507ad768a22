/*
 * Delivers named events to native handlers and to callbacks held by pages. Registrations live in
 * two lists that share one id counter; a page is held only weakly, and its entries are dropped at
 * the next emit after it has gone. Emitting checks the name, picks page listeners by name and
 * target, sends each page one script with its listener ids, then calls the native handlers of that
 * name whatever the target. The page commands read their arguments and go through the same bus
 * methods.
 */
#include "bridge/events.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "bridge/generated/page_scripts.hpp"
#include "bridge/scripts.hpp"
#include "bridge/utf8.hpp"

namespace zentik::bridge {

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

constexpr CodePointRange kAlphanumeric[] = {
#include "bridge/alnum_table.inc"
};

bool is_alphanumeric(char32_t c) {
  // The search finds the first range starting after c, so only the range before it can hold c.
  // This needs the table sorted by first and free of overlaps. With ranges 0-9 and A-Z, say, ':'
  // (0x3A) lands after 0-9, and 0x3A <= 0x39 is false, so it is refused.
  const auto* it = std::ranges::upper_bound(kAlphanumeric, c, {}, &CodePointRange::first);
  return it != std::begin(kAlphanumeric) && c <= std::prev(it)->last;
}

struct KindName {
  EventTarget::Kind kind;
  std::string_view name;
  bool labelled;
};

// kind_name relies on finding a row for every Kind, so a new enumerator needs one here. The names
// are the JSON spellings in both directions.
constexpr std::array<KindName, 6> kKinds = {{
    {EventTarget::Kind::any, "Any", false},
    {EventTarget::Kind::any_label, "AnyLabel", true},
    {EventTarget::Kind::app, "App", false},
    {EventTarget::Kind::window, "Window", true},
    {EventTarget::Kind::webview, "Webview", true},
    {EventTarget::Kind::webview_window, "WebviewWindow", true},
}};

const KindName& kind_name(EventTarget::Kind kind) {
  return *std::ranges::find(kKinds, kind, &KindName::kind);
}

// Checks the name before the bus does, so that a bad one is reported as an invalid argument of the
// page's command.
Result<std::string> event_arg(const CommandCall& call) {
  auto event = required_arg<std::string>(call, "event");
  if (!event) return event;
  if (!is_valid_event_name(*event)) {
    return std::unexpected(detail::invalid_arg(call, "event", Error{std::string(kEventNameRule)}));
  }
  return event;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  return std::ranges::all_of(detail::decode_utf8(name), [](char32_t c) {
    // A replaced invalid sequence is U+FFFD, which is not a letter: invalid UTF-8 fails.
    return c == U'-' || c == U'/' || c == U':' || c == U'_' || is_alphanumeric(c);
  });
}

Result<void> check_event_name(std::string_view name) {
  if (is_valid_event_name(name)) return {};
  return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names: " +
              std::string(name));
}

json::Value to_json(const EventTarget& target) {
  const KindName& kind = kind_name(target.kind);
  json::Value out = {{"kind", kind.name}};
  if (kind.labelled) out["label"] = target.label;
  return out;
}

// Reads the kind first, because it decides whether a label is required. out is assigned only at
// the end, so a failed read leaves it as it was. Unlabelled kinds keep an empty label, so two such
// targets compare equal.
Result<void> read_json(json::Node node, EventTarget& out) {
  json::Fields fields(node);
  std::string kind;
  fields.required("kind", kind);
  if (auto read = fields.finish(); !read) return read;
  const auto* known = std::ranges::find(kKinds, kind, &KindName::name);
  if (known == kKinds.end()) {
    return fail("unknown variant `" + kind +
                "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
                "`WebviewWindow`");
  }
  EventTarget target{known->kind, {}};
  if (known->labelled) {
    json::Fields labelled(node);
    labelled.required("label", target.label);
    if (auto read = labelled.finish(); !read) return read;
  }
  out = std::move(target);
  return {};
}

bool accepts(const EventTarget& listener, const EventTarget& sent) {
  using Kind = EventTarget::Kind;
  if (listener.kind == Kind::any || sent.kind == Kind::any) return true;
  // An event for AnyLabel main reaches listeners on Window main or Webview main, but not one on
  // App. The reverse does not hold: an event for Window main misses a listener on AnyLabel main,
  // because the last line compares kind and label exactly.
  if (sent.kind == Kind::any_label) {
    return kind_name(listener.kind).labelled && listener.label == sent.label;
  }
  return listener == sent;
}

Result<ListenerId> Events::listen(std::string_view event, Handler handler) {
  if (auto valid = check_event_name(event); !valid) return std::unexpected(valid.error());
  const ListenerId id = next_id_++;
  // Shared ownership lets emit_to keep a handler alive while it runs, even if it unlistens itself.
  native_.push_back({id, std::string(event), std::make_shared<Handler>(std::move(handler))});
  return id;
}

void Events::unlisten(ListenerId id) {
  std::erase_if(native_, [id](const NativeListener& l) { return l.id == id; });
}

Result<void> Events::emit(std::string_view event, const json::Value& payload) {
  return emit_to(EventTarget{}, event, payload);
}

Result<void> Events::emit_to(const EventTarget& target, std::string_view event,
                             const json::Value& payload) {
  if (auto valid = check_event_name(event); !valid) return valid;

  std::erase_if(pages_, [](const PageListener& l) { return l.page.expired(); });
  // Groups the matching ids by page, so that a page with listeners 3 and 5 gets one script
  // carrying [3,5]. The stored PageRef keeps the page alive until its eval.
  std::map<Page*, std::pair<PageRef, std::vector<ListenerId>>> by_page;
  for (const PageListener& listener : pages_) {
    if (listener.event != event || !accepts(listener.target, target)) continue;
    PageRef page = listener.page.lock();
    auto& entry = by_page[page.get()];
    entry.first = page;
    entry.second.push_back(listener.id);
  }
  for (auto& [raw, entry] : by_page) entry.first->eval(emit_script(event, payload, entry.second));

  // Copied first: a handler may listen or unlisten while the event is delivered.
  std::vector<std::shared_ptr<Handler>> handlers;
  for (const NativeListener& listener : native_) {
    if (listener.event == event) handlers.push_back(listener.handler);
  }
  if (!handlers.empty()) {
    // The payload is serialised once for all handlers, and not at all when there are none. A
    // handler removed during the loop is still called; one added during it waits for the next
    // emit.
    const std::string text = json::to_compact_string(payload);
    for (const auto& handler : handlers) (*handler)(event, text);
  }
  return {};
}

Result<ListenerId> Events::listen_page(const PageRef& page, std::string_view event,
                                       EventTarget target, std::uint32_t handler) {
  if (auto valid = check_event_name(event); !valid) return std::unexpected(valid.error());
  const ListenerId id = next_id_++;
  // The script needs both the id and the target, so it is built before target is moved into the
  // record.
  page->eval(listen_script(event, id, target, handler));
  pages_.push_back({id, std::string(event), std::move(target), page});
  return id;
}

void Events::unlisten_page(const PageRef& page, std::string_view event, ListenerId id) {
  // All three must match, so a page can end only its own listener, under the event it was
  // registered for. The script below is sent even when nothing was removed.
  std::erase_if(pages_, [&](const PageListener& l) {
    return l.id == id && l.event == event && l.page.lock() == page;
  });
  page->eval(unlisten_script(event, id));
}

std::string emit_script(std::string_view event, const json::Value& payload,
                        const std::vector<ListenerId>& ids) {
  // The page may not have the function, hence the guard. For payload 1 and ids 3 and 4 the call
  // ends in "payload: 1}, [3,4])".
  return "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && "
         "fn({event: " +
         detail::js_string(event) + ", payload: " + json::to_compact_string(payload) + "}, " +
         json::to_compact_string(json::Value(ids)) + ") })()";
}

std::string listen_script(std::string_view event, ListenerId id, const EventTarget& target,
                          std::uint32_t handler) {
  return detail::fill_template(js::listen_js(),
                               {{"event", detail::js_string(event)},
                                {"listener_id", std::to_string(id)},
                                {"target", json::to_compact_string(to_json(target))},
                                {"handler_id", std::to_string(handler)}});
}

std::string unlisten_script(std::string_view event, ListenerId id) {
  return "window.__VELTO_EVENT_PLUGIN_INTERNALS__.unregisterListener(" + detail::js_string(event) +
         ", " + std::to_string(id) + ")";
}

// The handlers capture events by reference, so the bus must outlive them and their copies.
std::vector<std::pair<std::string, CommandHandler>> event_commands(Events& events) {
  std::vector<std::pair<std::string, CommandHandler>> commands;
  commands.emplace_back("listen", [&events](const CommandCall& call) -> Result<Body> {
    auto event = event_arg(call);
    if (!event) return std::unexpected(event.error());
    auto target = required_arg<EventTarget>(call, "target");
    if (!target) return std::unexpected(target.error());
    auto handler = required_arg<std::uint32_t>(call, "handler");
    if (!handler) return std::unexpected(handler.error());
    auto id = events.listen_page(call.page, *event, *std::move(target), *handler);
    if (!id) return std::unexpected(id.error());
    // The page hands this id back as "eventId" to unlisten.
    return json::Value(*id);
  });
  commands.emplace_back("unlisten", [&events](const CommandCall& call) -> Result<Body> {
    auto event = event_arg(call);
    if (!event) return std::unexpected(event.error());
    auto id = required_arg<ListenerId>(call, "eventId");
    if (!id) return std::unexpected(id.error());
    events.unlisten_page(call.page, *event, *id);
    return json::Value(nullptr);
  });
  auto emit = [&events](const CommandCall& call, const EventTarget& target) -> Result<Body> {
    auto event = event_arg(call);
    if (!event) return std::unexpected(event.error());
    auto payload = optional_arg<json::Value>(call, "payload");
    if (!payload) return std::unexpected(payload.error());
    auto sent = events.emit_to(target, *event, payload->value_or(json::Value()));
    if (!sent) return std::unexpected(sent.error());
    return json::Value(nullptr);
  };
  // The {} is a default target, of kind Any, so this reaches every listener of the event.
  commands.emplace_back("emit", [emit](const CommandCall& call) { return emit(call, {}); });
  commands.emplace_back("emit_to", [emit](const CommandCall& call) -> Result<Body> {
    auto target = required_arg<EventTarget>(call, "target");
    if (!target) return std::unexpected(target.error());
    return emit(call, *target);
  });
  return commands;
}

}  // namespace zentik::bridge
