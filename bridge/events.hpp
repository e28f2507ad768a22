// The event bus: named events with a JSON payload, delivered to native listeners and to the
// listeners pages register. In this program it carries "deep-link://new-url" between two native
// ends; the page cannot listen, since the permission table refuses the event commands.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "bridge/command.hpp"
#include "bridge/page.hpp"

namespace zentik::bridge {

// Letters and digits in the Unicode sense, "-", "/", ":" and "_"; the empty name passes.
[[nodiscard]] bool is_valid_event_name(std::string_view name);
// The shell's own check: "only alphanumeric, '-', '/', ':', '_' permitted for event names: ".
[[nodiscard]] Result<void> check_event_name(std::string_view name);
// The same rule in the words of the page commands' argument check.
inline constexpr std::string_view kEventNameRule =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Whom an event is for, or what a listener listens on. As JSON: {"kind": "Any"},
// {"kind": "Window", "label": "main"}, ...
struct EventTarget {
  enum class Kind { any, any_label, app, window, webview, webview_window };
  Kind kind = Kind::any;
  std::string label;  // for any_label, window, webview and webview_window

  friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

[[nodiscard]] json::Value to_json(const EventTarget& target);
[[nodiscard]] Result<void> read_json(json::Node node, EventTarget& out);

// Whether a listener on `listener` receives an event sent to `sent`: everything reaches a
// listener on Any, an event for Any reaches everyone, an event for AnyLabel reaches every
// labelled listener of that label, any other event the listeners on exactly its target.
[[nodiscard]] bool accepts(const EventTarget& listener, const EventTarget& sent);

using ListenerId = std::uint32_t;

class Events {
 public:
  // A native listener gets the event name and the payload as JSON text.
  using Handler = std::function<void(std::string_view event, std::string_view payload)>;

  [[nodiscard]] Result<ListenerId> listen(std::string_view event, Handler handler);
  void unlisten(ListenerId id);
  // To every listener (target Any).
  [[nodiscard]] Result<void> emit(std::string_view event, const json::Value& payload);
  [[nodiscard]] Result<void> emit_to(const EventTarget& target, std::string_view event,
                                     const json::Value& payload);

  // A page's listener; the page keeps its callback id `handler` and learns of events through
  // the emit script. The listener ends with unlisten_page or when the page is gone.
  [[nodiscard]] Result<ListenerId> listen_page(const PageRef& page, std::string_view event,
                                               EventTarget target, std::uint32_t handler);
  void unlisten_page(const PageRef& page, std::string_view event, ListenerId id);

 private:
  struct NativeListener {
    ListenerId id;
    std::string event;
    std::shared_ptr<Handler> handler;
  };
  struct PageListener {
    ListenerId id;
    std::string event;
    EventTarget target;
    std::weak_ptr<Page> page;
  };

  // One counter for native and page listeners alike.
  ListenerId next_id_ = 1;
  std::vector<NativeListener> native_;
  std::vector<PageListener> pages_;
};

// The scripts that reach a page.
[[nodiscard]] std::string emit_script(std::string_view event, const json::Value& payload,
                                      const std::vector<ListenerId>& ids);
[[nodiscard]] std::string listen_script(std::string_view event, ListenerId id,
                                        const EventTarget& target, std::uint32_t handler);
[[nodiscard]] std::string unlisten_script(std::string_view event, ListenerId id);

// The page commands of the event extension: "listen", "unlisten", "emit" and "emit_to".
[[nodiscard]] std::vector<std::pair<std::string, CommandHandler>> event_commands(Events& events);

}  // namespace zentik::bridge
