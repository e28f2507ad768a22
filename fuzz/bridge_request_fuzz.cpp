// The page bridge's parsing of what a page sends, over both paths, and the bridge's answers.
// Input: up to seven lines (method, request address, Content-Type, Velto-Invoke-Key, Origin,
// Velto-Callback, Velto-Error; an empty line leaves that header out), then the body. The body is
// also sent as a message over the message channel.
// Invariants: every answer of the private scheme carries the access-control headers and one of
// the statuses the bridge uses; only a call with a wrong invoke key goes unanswered; a parsed
// call's key is valid UTF-8 and its JSON body survives writing and reading again; a message gets
// at most one script back, and only of the two kinds the bridge writes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/utf8.hpp"
#include "fuzz/check.hpp"

using zentik::fuzz::require;
namespace bridge = zentik::bridge;
namespace json = zentik::json;

namespace {

constexpr std::string_view kKey = "0123456789abcdefghij";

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
    settings.origins.frontend_location = *zentik::url::Url::parse("https://app.zentik.test/");
    static std::shared_ptr<bridge::WindowOps> none;
    return new bridge::Bridge(
        std::move(settings), [](std::string_view) { return none; }, [](std::string_view) {});
  }();
  return *instance;
}

std::string header(const zentik::shell::SchemeResponse& response, std::string_view name) {
  for (const auto& h : response.headers) {
    if (h.name == name) return h.value;
  }
  return {};
}

void check_parsed(const zentik::shell::SchemeRequest& request) {
  auto call = bridge::parse_scheme_request(request);
  if (!call) return;
  require(bridge::detail::replace_invalid_utf8(call->cmd) == call->cmd, "the key is UTF-8");
  if (const auto* body = std::get_if<json::Value>(&call->body)) {
    auto again = json::parse(json::to_compact_string(*body));
    require(again.has_value() && *again == *body, "a JSON body reads back as itself");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  while (lines.size() < 7) {
    const std::size_t end = input.find('\n');
    if (end == std::string_view::npos) break;
    lines.push_back(input.substr(0, end));
    input.remove_prefix(end + 1);
  }
  lines.resize(7);

  zentik::shell::SchemeRequest request;
  request.method = lines[0];
  request.uri = "ipc://localhost/" + std::string(lines[1]);
  constexpr std::string_view kNames[] = {"Content-Type", "Velto-Invoke-Key", "Origin",
                                         "Velto-Callback", "Velto-Error"};
  for (std::size_t i = 0; i < 5; ++i) {
    if (!lines[i + 2].empty()) {
      request.headers.push_back({std::string(kNames[i]), std::string(lines[i + 2])});
    }
  }
  request.body.assign(input.begin(), input.end());

  check_parsed(request);

  auto page = std::make_shared<Page>();
  std::vector<zentik::shell::SchemeResponse> answers;
  the_bridge().handle_scheme(request, page, [&answers](zentik::shell::SchemeResponse r) {
    answers.push_back(std::move(r));
  });
  require(answers.size() <= 1, "at most one answer");
  if (answers.empty()) {
    require(request.method == "POST" && lines[3] != kKey, "only a wrong key goes unanswered");
  }
  for (const auto& answer : answers) {
    require(header(answer, "Access-Control-Allow-Origin") == "*", "every answer allows any origin");
    require(header(answer, "Access-Control-Expose-Headers") == "Velto-Response",
            "every answer exposes Velto-Response");
    require(answer.status == 200 || answer.status == 405 || answer.status == 500,
            "a status the bridge uses");
    require((answer.status == 405) == (request.method != "POST" && request.method != "OPTIONS"),
            "405 exactly for other methods");
    if (answer.status == 200 && request.method == "POST") {
      const std::string kind = header(answer, "Velto-Response");
      require(kind == "ok" || kind == "error", "a call's answer says ok or error");
      if (header(answer, "Content-Type") == "application/json") {
        const std::string_view text(reinterpret_cast<const char*>(answer.body.data()),
                                    answer.body.size());
        require(json::parse(text).has_value(), "a JSON answer is JSON");
      }
    }
  }

  page->scripts.clear();
  const std::string_view text(reinterpret_cast<const char*>(request.body.data()),
                              request.body.size());
  the_bridge().handle_message(text, "https://app.zentik.test/", page);
  require(page->scripts.size() <= 1, "at most one script per message");
  for (const std::string& script : page->scripts) {
    require(script.starts_with("console.error(") ||
                script.starts_with("window.__VELTO_INTERNALS__.runCallback("),
            "a message is answered with a callback or a console error");
  }
  return 0;
}
