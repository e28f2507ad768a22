/*
 * Checks the event system that joins native listeners and page listeners. Event names are
 * validated first, both when listening and when emitting. A native listener is a function called
 * with the event name and the payload as JSON text. A page listener is registered by a script run
 * in its page, and an emitted event reaches it through another script that lists the ids of the
 * matching listeners. Targets decide which page listeners match, by kind and label, and Events
 * does not keep a page alive.
 */
#include "bridge/events.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/unit/bridge/fakes.hpp"

namespace zentik::bridge {
namespace {

using testing::FakePage;

struct NameCase {
  std::string name;
  bool valid;
};

class EventName : public ::testing::TestWithParam<NameCase> {};

// The yes-or-no function and the one that returns an error must agree on each name, and the error
// repeats the refused name at its end.
TEST_P(EventName, FollowsTheRule) {
  EXPECT_EQ(is_valid_event_name(GetParam().name), GetParam().valid) << GetParam().name;
  auto checked = check_event_name(GetParam().name);
  EXPECT_EQ(checked.has_value(), GetParam().valid);
  if (!checked) {
    EXPECT_EQ(
        checked.error().message,
        "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + GetParam().name);
  }
}

// Names are read as UTF-8 and judged by character, so letters and numbers of other scripts pass
// while a currency sign does not. The empty name is valid, and a byte that is not UTF-8, as in the
// last case, makes the name invalid.
INSTANTIATE_TEST_SUITE_P(Names, EventName,
                         ::testing::Values(NameCase{"deep-link://new-url", true},
                                           NameCase{"a_b-c", true},
                                           NameCase{"\xC3\xBC", true},                  // ü
                                           NameCase{"\xE6\x97\xA5\xE6\x9C\xAC", true},  // 日本
                                           NameCase{"\xD9\xA3", true},  // Arabic-Indic digit three
                                           NameCase{"\xC2\xBD", true},  // ½, a number
                                           NameCase{"", true}, NameCase{"x1/2:3", true},
                                           NameCase{"a b", false}, NameCase{"a.b", false},
                                           NameCase{"a?b", false}, NameCase{"a\nb", false},
                                           NameCase{"\xE2\x82\xAC", false},  // €
                                           NameCase{"a\xFF", false}));

// Goes through the command handler that a page would reach rather than through Events directly.
// The handler words the error for a bad argument in its own way, and refuses the name before it
// runs any script in the page.
TEST(EventName, PageCommandsUseTheirOwnWording) {
  Events events;
  auto page = std::make_shared<FakePage>();
  Headers headers;
  const Body args = json::Value{{"event", "a b"}, {"target", {{"kind", "Any"}}}, {"handler", 1}};
  const CommandCall call{"listen", args, headers, "main", "main", page};
  auto commands = event_commands(events);
  // The commands come as pairs of name and handler, so the search compares the first member of
  // each pair.
  auto listen = std::ranges::find(commands, "listen", &decltype(commands)::value_type::first);
  ASSERT_NE(listen, commands.end());
  auto result = listen->second(call);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "invalid args `event` for command `listen`: Event name must include only alphanumeric "
            "characters, `-`, `/`, `:` and `_`.");
  EXPECT_TRUE(page->scripts.empty());
}

// Kinds that need no label, Any and App, are written without a "label" field, and the other four
// carry one. Reading the JSON back must give an equal target.
TEST(EventTargetJson, RoundTripsEveryKind) {
  using Kind = EventTarget::Kind;
  const std::vector<std::pair<EventTarget, json::Value>> cases = {
      {{Kind::any, ""}, {{"kind", "Any"}}},
      {{Kind::any_label, "main"}, {{"kind", "AnyLabel"}, {"label", "main"}}},
      {{Kind::app, ""}, {{"kind", "App"}}},
      {{Kind::window, "main"}, {{"kind", "Window"}, {"label", "main"}}},
      {{Kind::webview, "main"}, {{"kind", "Webview"}, {"label", "main"}}},
      {{Kind::webview_window, "main"}, {{"kind", "WebviewWindow"}, {"label", "main"}}},
  };
  for (const auto& [target, value] : cases) {
    EXPECT_EQ(to_json(target), value);
    auto read = json::read<EventTarget>(value);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, target);
  }
}

// The label is required only once the kind calls for one. An unknown kind is reported together
// with the full list of names that are accepted.
TEST(EventTargetJson, RejectsUnknownKindsAndMissingLabels) {
  EXPECT_EQ(json::read<EventTarget>(json::Value{{"kind", "Tray"}}).error().message,
            "unknown variant `Tray`, expected one of `Any`, `AnyLabel`, `App`, `Window`, "
            "`Webview`, `WebviewWindow`");
  EXPECT_EQ(json::read<EventTarget>(json::Value{{"kind", "Window"}}).error().message,
            "missing field `label`");
  EXPECT_EQ(json::read<EventTarget>(json::Value{{"label", "x"}}).error().message,
            "missing field `kind`");
}

// Kind::any matches on either side. Two targets of definite kinds match only if both kind and
// label agree, so the window "main" does not accept the webview "main". Kind::any_label in the
// second place ignores the kind and compares labels alone, which is why it fits both of those but
// not the app target, which has no label.
TEST(EventTarget, AcceptsByKindAndLabel) {
  using Kind = EventTarget::Kind;
  const EventTarget any{Kind::any, ""};
  const EventTarget app{Kind::app, ""};
  const EventTarget main_window{Kind::window, "main"};
  const EventTarget main_webview{Kind::webview, "main"};
  const EventTarget other_window{Kind::window, "other"};
  const EventTarget main_label{Kind::any_label, "main"};

  EXPECT_TRUE(accepts(any, main_window));
  EXPECT_TRUE(accepts(main_window, any));
  EXPECT_TRUE(accepts(main_window, main_window));
  EXPECT_FALSE(accepts(main_window, other_window));
  EXPECT_FALSE(accepts(main_window, main_webview));
  EXPECT_FALSE(accepts(app, main_window));
  EXPECT_TRUE(accepts(main_window, main_label));
  EXPECT_TRUE(accepts(main_webview, main_label));
  EXPECT_FALSE(accepts(other_window, main_label));
  EXPECT_FALSE(accepts(app, main_label));
}

// The payload arrives as serialized JSON text, not as a value, so the listener has to parse it
// itself. The event "other" succeeds without reaching the listener, and after unlisten the count
// stays at 1.
TEST(NativeListeners, GetTheNameAndThePayloadAsJsonText) {
  Events events;
  std::vector<std::string> seen;
  auto id =
      events.listen("deep-link://new-url", [&](std::string_view event, std::string_view payload) {
        seen.push_back(std::string(event) + " " + std::string(payload));
      });
  ASSERT_TRUE(id);
  ASSERT_TRUE(events.emit("deep-link://new-url",
                          json::Value::array({"com.zentik.desktop://auth/callback#x=1"})));
  ASSERT_TRUE(events.emit("other", json::Value(1)));
  EXPECT_EQ(seen, std::vector<std::string>{
                      R"(deep-link://new-url ["com.zentik.desktop://auth/callback#x=1"])"});

  events.unlisten(*id);
  ASSERT_TRUE(events.emit("deep-link://new-url", json::Value::array()));
  EXPECT_EQ(seen.size(), 1u);
}

// Both ends check the name, so an event that nobody could listen for is refused as an error and
// not dropped in silence.
TEST(NativeListeners, InvalidNamesAreRefused) {
  Events events;
  EXPECT_FALSE(events.listen("a b", [](auto, auto) {}));
  EXPECT_EQ(events.emit("a.b", json::Value()).error().message,
            "only alphanumeric, '-', '/', ':', '_' permitted for event names: a.b");
}

// A listener may remove another one in the middle of a delivery. The event in progress still
// reaches the listeners that were there when it began, so the first emit makes two calls and the
// second emit one.
TEST(NativeListeners, MayUnlistenWhileAnEventIsDelivered) {
  Events events;
  int calls = 0;
  // Captured by reference, because the first listener is registered before the second one has an
  // id. The real id is assigned before the first emit, so the callback never runs with this
  // initial 0.
  ListenerId second = 0;
  ASSERT_TRUE(events.listen("e", [&](auto, auto) {
    ++calls;
    events.unlisten(second);
  }));
  second = *events.listen("e", [&](auto, auto) { ++calls; });
  ASSERT_TRUE(events.emit("e", json::Value()));
  // Here the first listener unlistens an id that is already gone, which has to pass without
  // effect.
  ASSERT_TRUE(events.emit("e", json::Value()));
  EXPECT_EQ(calls, 3);  // the second listener saw only the first event
}

// Two listeners of one page share a single script per event, while the page whose listener targets
// another window gets none.
TEST(PageListeners, RegisterInThePageAndReceiveMatchingEvents) {
  using Kind = EventTarget::Kind;
  Events events;
  auto main_page = std::make_shared<FakePage>("main");
  auto other_page = std::make_shared<FakePage>("other");

  auto any = events.listen_page(main_page, "update", {Kind::any, ""}, 100);
  auto window = events.listen_page(main_page, "update", {Kind::window, "main"}, 101);
  auto other = events.listen_page(other_page, "update", {Kind::window, "other"}, 200);
  ASSERT_TRUE(any && window && other);
  EXPECT_NE(*any, *window);
  // Each registration runs one script in the page. It stores the target and the page's handler id,
  // 100 here, under the listener id that listen_page returned.
  ASSERT_EQ(main_page->scripts.size(), 2u);
  EXPECT_NE(main_page->scripts[0].find("'__internal_unstable_listeners_object_id__'"),
            std::string::npos);
  EXPECT_NE(main_page->scripts[0].find(R"({ target: {"kind":"Any"}, handlerId: 100 })"),
            std::string::npos);
  // Dropping the registration scripts lets the counts below cover the emitted event alone.
  main_page->scripts.clear();
  other_page->scripts.clear();

  ASSERT_TRUE(events.emit_to({Kind::window, "main"}, "update", json::Value{{"v", 2}}));
  ASSERT_EQ(main_page->scripts.size(), 1u);
  // Both ids are in the list: the window listener matches by kind and label, and the listener for
  // Any matches whatever the target. The function is looked up and tested in the page first, so
  // the script does nothing where it is not defined.
  EXPECT_EQ(main_page->scripts[0],
            "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn "
            "&& fn({event: \"update\", payload: {\"v\":2}}, [" +
                std::to_string(*any) + "," + std::to_string(*window) + "]) })()");
  EXPECT_TRUE(other_page->scripts.empty());

  // No listener of that name: no script at all.
  ASSERT_TRUE(events.emit("nobody-listens", json::Value()));
  EXPECT_EQ(main_page->scripts.size(), 1u);

  // Removing a page listener also has to tell the page, which holds the handler under this id.
  events.unlisten_page(main_page, "update", *window);
  EXPECT_EQ(main_page->scripts.back(),
            "window.__VELTO_EVENT_PLUGIN_INTERNALS__.unregisterListener(\"update\", " +
                std::to_string(*window) + ")");
}

// Events must hold pages weakly. After the reset no owner is left, so the weak pointer expires,
// and a later emit for that listener's event still succeeds.
TEST(PageListeners, EndWithTheirPage) {
  Events events;
  auto page = std::make_shared<FakePage>();
  ASSERT_TRUE(events.listen_page(page, "e", {}, 1));
  std::weak_ptr<FakePage> gone = page;
  page.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(events.emit("e", json::Value()));
}

}  // namespace
}  // namespace zentik::bridge
