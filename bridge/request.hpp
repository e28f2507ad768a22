// A page's call as the native side receives it, from either path: a POST to the private scheme
// "ipc", or a text over the web view's message channel. Parsing is strict and stops at the
// first problem; its messages are the texts the page is answered with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/url/url.hpp"
#include "bridge/command.hpp"
#include "shell/scheme.hpp"

namespace zentik::bridge {

struct InvokeRequest {
  std::string cmd;  // the command key, "plugin:window|minimize"
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  url::Url url;  // the calling page: "Origin" of a request, or the page that sent a message
  Body body;     // raw bytes only over the private scheme
  Headers headers;
  std::string invoke_key;
  bool custom_protocol_ipc_blocked = false;  // the page says the private scheme failed it
};

// A POST to the private scheme. Checked in this order: the command key (the URL path without
// its "/", percent-decoded, invalid UTF-8 replaced), "Content-Type", "Velto-Invoke-Key",
// "Origin", "Velto-Callback", "Velto-Error", then the body by its content type.
[[nodiscard]] Result<InvokeRequest> parse_scheme_request(const shell::SchemeRequest& request);

// A message: the JSON object {cmd, callback, error, payload, options?, __VELTO_INVOKE_KEY__}
// sent from `page`.
[[nodiscard]] Result<InvokeRequest> parse_message(std::string_view text, const url::Url& page);

}  // namespace zentik::bridge
