/*
 * Turns the outcome of a call into either a scheme response or a line of JavaScript for the page
 * to run. Both forms carry a failure's message as a JSON string. Raw bytes differ: a response body
 * holds them unchanged, while a script has to spell them out as numbers. Responses pass through
 * with_access_control as their last step; scripts need no such headers.
 */
#include "bridge/answer.hpp"

#include <utility>

namespace zentik::bridge {

namespace {

shell::SchemeResponse with_access_control(shell::SchemeResponse response) {
  // The page's origin is never the scheme's own, so every answer must be readable cross-origin,
  // "Velto-Response" included.
  response.headers.push_back({"Access-Control-Allow-Origin", "*"});
  // Browsers hide custom headers from cross-origin scripts unless they are named here. The status
  // is 200 for success and failure alike, so without this the page could not tell the two apart.
  response.headers.push_back({"Access-Control-Expose-Headers", "Velto-Response"});
  return response;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace

// The bytes 0x01 0xFF become the text `[1,255]`.
std::string to_json_text(const Body& body) {
  if (const auto* bytes = std::get_if<Bytes>(&body)) {
    return json::to_compact_string(json::Value(*bytes));
  }
  return json::to_compact_string(std::get<json::Value>(body));
}

shell::SchemeResponse scheme_answer(const Answer& answer) {
  shell::SchemeResponse response;
  response.status = 200;
  response.headers.push_back({"Velto-Response", answer ? "ok" : "error"});
  if (!answer) {
    response.headers.push_back({"Content-Type", "application/json"});
    response.body = bytes_of(json::to_compact_string(json::Value(answer.error().message)));
  } else if (const auto* bytes = std::get_if<Bytes>(&*answer)) {
    response.headers.push_back({"Content-Type", "application/octet-stream"});
    response.body = *bytes;
  } else {
    response.headers.push_back({"Content-Type", "application/json"});
    response.body = bytes_of(json::to_compact_string(std::get<json::Value>(*answer)));
  }
  return with_access_control(std::move(response));
}

// No "Velto-Response" header is set here, because no command ran; the status alone reports the
// problem.
shell::SchemeResponse scheme_text_response(int status, std::string_view text) {
  shell::SchemeResponse response;
  response.status = status;
  response.headers.push_back({"Content-Type", "text/plain"});
  response.body = bytes_of(text);
  return with_access_control(std::move(response));
}

shell::SchemeResponse scheme_preflight_response() {
  shell::SchemeResponse response;
  response.status = 200;
  // Without this header the browser would not send the real request when it carries custom
  // headers.
  response.headers.push_back({"Access-Control-Allow-Headers", "*"});
  return with_access_control(std::move(response));
}

std::string callback_script(const Answer& answer, std::uint32_t callback, std::uint32_t error) {
  // Just one of the two ids is used. With callback 7 and error 8, the value true gives
  // `runCallback(7, true)` and the failure `x` gives `runCallback(8, "x")`.
  const std::uint32_t id = answer ? callback : error;
  const std::string value =
      answer ? to_json_text(*answer) : json::to_compact_string(json::Value(answer.error().message));
  return "window.__VELTO_INTERNALS__.runCallback(" + std::to_string(id) + ", " + value + ")";
}

std::string console_error_script(std::string_view text) {
  return "console.error(" + json::to_compact_string(json::Value(std::string(text))) + ")";
}

}  // namespace zentik::bridge
