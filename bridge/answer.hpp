// How the answer to a call travels back: as the response to the private-scheme request, or as a
// script run in the page for a call that came over the message channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bridge/command.hpp"
#include "shell/scheme.hpp"

namespace zentik::bridge {

// A call's outcome: the command's value, or its failure, whose message the page receives as a
// JSON string.
using Answer = Result<Body>;

// Status 200 with "Velto-Response" "ok" or "error"; "application/json" for JSON values and every
// failure, "application/octet-stream" for raw bytes.
[[nodiscard]] shell::SchemeResponse scheme_answer(const Answer& answer);
// A request the bridge could not take as a call: a "text/plain" body with `status`.
[[nodiscard]] shell::SchemeResponse scheme_text_response(int status, std::string_view text);
// The answer to a CORS preflight: 200, "Access-Control-Allow-Headers" "*".
[[nodiscard]] shell::SchemeResponse scheme_preflight_response();

// `window.__VELTO_INTERNALS__.runCallback(<id>, <value>)`: the callback id with the value as
// JSON (raw bytes as an array of numbers), or the error id with the failure.
[[nodiscard]] std::string callback_script(const Answer& answer, std::uint32_t callback,
                                          std::uint32_t error);
// `console.error(<text as a JSON string>)`.
[[nodiscard]] std::string console_error_script(std::string_view text);

// The JSON text of a value; bytes become an array of numbers.
[[nodiscard]] std::string to_json_text(const Body& body);

}  // namespace zentik::bridge
