// A page's call over the message channel: the whole input is the message text. Invariants: a
// message that reads carries a JSON payload, and written again in the page script's form it reads
// as the same call; the bridge answers a message it cannot read with one console error, drops
// one with a wrong invoke key without a word, and answers any other with at most one callback.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/request.hpp"
#include "fuzz/check.hpp"

using zentik::fuzz::require;
namespace bridge = zentik::bridge;
namespace json = zentik::json;

namespace {

constexpr std::string_view kKey = "0123456789abcdefghij";
constexpr std::string_view kPage = "https://app.zentik.test/";

class Page : public bridge::Page {
 public:
  std::string window_label() const override { return "main"; }
  std::string webview_label() const override { return "main"; }
  void eval(std::string_view script) override { scripts.emplace_back(script); }
  std::vector<std::string> scripts;
};

bridge::Bridge& the_bridge() {
  static bridge::Bridge* instance = [] {
    bridge::BridgeSettings settings;
    settings.invoke_key = kKey;
    auto pattern = bridge::RemotePattern::from_app_url("https://app.zentik.test");
    require(pattern.has_value(), "the test address parses");
    settings.permissions = bridge::app_permission_table(*pattern);
    settings.origins.frontend_location = *zentik::url::Url::parse(kPage);
    static std::shared_ptr<bridge::WindowOps> none;
    return new bridge::Bridge(
        std::move(settings), [](std::string_view) { return none; }, [](std::string_view) {});
  }();
  return *instance;
}

// The message as the page's call script writes it.
std::string write_message(const bridge::InvokeRequest& call) {
  json::Value headers = json::Value::object();
  for (const auto& [name, value] : call.headers) headers[name] = value;
  const json::Value message = {
      {"cmd", call.cmd},
      {"callback", call.callback},
      {"error", call.error},
      {"payload", std::get<json::Value>(call.body)},
      {"options",
       {{"headers", headers}, {"customProtocolIpcBlocked", call.custom_protocol_ipc_blocked}}},
      {"__VELTO_INVOKE_KEY__", call.invoke_key},
  };
  return json::to_compact_string(message);
}

bool same_call(const bridge::InvokeRequest& a, const bridge::InvokeRequest& b) {
  return a.cmd == b.cmd && a.callback == b.callback && a.error == b.error && a.url == b.url &&
         a.body == b.body && a.headers == b.headers && a.invoke_key == b.invoke_key &&
         a.custom_protocol_ipc_blocked == b.custom_protocol_ipc_blocked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto page_url = *zentik::url::Url::parse(kPage);

  const auto call = bridge::parse_message(text, page_url);
  if (call) {
    require(std::holds_alternative<json::Value>(call->body), "a message's payload is JSON");
    const auto again = bridge::parse_message(write_message(*call), page_url);
    require(again.has_value(), "a written message reads");
    require(again.has_value() && same_call(*again, *call), "a written message reads the same");
  }

  auto page = std::make_shared<Page>();
  the_bridge().handle_message(text, kPage, page);
  if (!call) {
    require(page->scripts.size() == 1 && page->scripts[0].starts_with("console.error("),
            "an unreadable message is answered with one console error");
  } else if (call->invoke_key != kKey) {
    require(page->scripts.empty(), "a call with a wrong key goes unanswered");
  } else {
    require(page->scripts.size() <= 1, "at most one answer");
    for (const std::string& script : page->scripts) {
      require(script.starts_with("window.__VELTO_INTERNALS__.runCallback("),
              "a call is answered by its callback");
    }
  }
  return 0;
}
