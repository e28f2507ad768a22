// urltool: parses URLs for other programs and scripts. Reads one JSON object a line on standard
// input, {"input": "...", "base": "..." | null}, and writes one JSON object a line: the URL's
// components under the conformance data's keys, or {"failure": true}.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/url/url.hpp"

namespace {

using nlohmann::json;
using zentik::url::Url;

json describe(const Url& url) {
  return json{
      {"href", url.href()},
      {"origin", url.origin().serialize()},
      {"protocol", url.protocol()},
      {"username", std::string(url.username())},
      {"password", std::string(url.password())},
      {"host", url.host()},
      {"hostname", url.hostname()},
      {"port", url.port_text()},
      {"pathname", url.pathname()},
      {"search", url.search()},
      {"hash", url.hash()},
  };
}

json answer(const std::string& line) {
  const json request = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object() || !request.contains("input") || !request["input"].is_string()) {
    return json{{"failure", true},
                {"error", "expected {\"input\": string, \"base\": string|null}"}};
  }
  const auto input = request["input"].get<std::string>();
  const json base = request.value("base", json());
  if (!base.is_null() && !base.is_string()) return json{{"failure", true}, {"error", "bad base"}};
  const auto url = base.is_null() ? Url::parse(input) : Url::parse(input, base.get<std::string>());
  if (!url) return json{{"failure", true}, {"error", url.error().message}};
  return describe(*url);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    // Replacement instead of an exception for invalid UTF-8 in an answer.
    std::cout << answer(line).dump(-1, ' ', false, json::error_handler_t::replace) << '\n'
              << std::flush;
  }
  return 0;
}
