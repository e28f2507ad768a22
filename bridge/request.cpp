/*
 * Turns a page's call into an InvokeRequest, from either of two carriers. A scheme request has the
 * command in its path, the ids, key and origin in headers, and the payload in its body. A message
 * is one JSON text holding all of these except the page's address, which the caller supplies. Both
 * ways fill the same core fields and lower-case the header names. Parsing stops at the first
 * failure, and the invoke key is only copied here, not compared.
 */
#include "bridge/request.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "bridge/utf8.hpp"

namespace zentik::bridge {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kJson = "application/json";

char ascii_lower(char c) {
  // Only A to Z change, whatever the locale; other bytes, those of UTF-8 sequences included, pass
  // through.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// A header value is text when it holds only visible ASCII, spaces and tabs.
bool is_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    // The cast makes bytes from 0x80 up compare as 128 to 255, so they fail the test whether or
    // not char is signed.
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b < 0x7F);
  });
}

// The first match wins when a name is repeated. The result points into request, as do the views
// text_header returns.
const shell::Header* find_header(const shell::SchemeRequest& request, std::string_view name) {
  auto it = std::ranges::find_if(request.headers, [name](const shell::Header& h) {
    return equals_ignoring_case(h.name, name);
  });
  return it == request.headers.end() ? nullptr : &*it;
}

// A header that must be present and text; its two failures carry the given messages.
Result<std::string_view> text_header(const shell::SchemeRequest& request, std::string_view name,
                                     std::string_view missing, std::string_view not_text) {
  const shell::Header* header = find_header(request, name);
  if (header == nullptr) return fail(std::string(missing));
  if (!is_text(header->value)) return fail(std::string(not_text));
  return std::string_view(header->value);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  // Only digits may pass, so "", "+5" and " 5" are refused. 4294967296 fails in from_chars because
  // it exceeds 32 bits, while "007" is accepted as 7.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<std::uint32_t> id_header(const shell::SchemeRequest& request, std::string_view name,
                                std::string_view what) {
  // With "callback" for what, the message reads "Velto callback header value must be a string", or
  // "a numeric string" when the text is not a 32-bit number.
  const std::string prefix = "Velto " + std::string(what) + " header value must be a ";
  auto text =
      text_header(request, name, "missing " + std::string(name) + " header", prefix + "string");
  if (!text) return std::unexpected(std::move(text.error()));
  auto id = parse_u32(*text);
  if (!id) return fail(prefix + "numeric string");
  return *id;
}

bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The essence ("type/subtype", lower case) of a media type such as
// "application/json; charset=utf-8", or nullopt when the text is not one.
std::optional<std::string> media_type_essence(std::string_view text) {
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  auto token = [&]() -> std::string_view {
    const std::size_t start = i;
    while (i < text.size() && is_token_char(text[i])) ++i;
    return text.substr(start, i - start);
  };

  skip_space();
  const std::string_view type = token();
  if (type.empty() || i >= text.size() || text[i] != '/') return std::nullopt;
  ++i;
  const std::string_view subtype = token();
  if (subtype.empty()) return std::nullopt;
  // Each turn checks the form of one parameter and drops it. In "; charset=utf-8" the semicolon is
  // passed, charset is read as a token, "=" is passed and utf-8 is read as the value. Empty
  // parameters, as in ";;" or after a trailing ";", are allowed.
  while (true) {
    skip_space();
    if (i == text.size()) break;
    if (text[i] != ';') return std::nullopt;
    ++i;
    skip_space();
    if (i == text.size() || text[i] == ';') continue;
    if (token().empty() || i >= text.size() || text[i] != '=') return std::nullopt;
    ++i;
    if (i < text.size() && text[i] == '"') {
      // In a quoted value a backslash takes the next character with it, so an escaped quote does
      // not end the value. A backslash at the very end steps past the size, which the >= below
      // turns into a failure.
      ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      if (i >= text.size()) return std::nullopt;
      ++i;
    } else if (token().empty()) {
      return std::nullopt;
    }
  }
  return ascii_lowercase(type) + "/" + ascii_lowercase(subtype);
}

// The path of a request address without its leading "/": "ipc://localhost/a%7Cb?x" gives "a%7Cb".
std::string_view command_path(std::string_view uri) {
  if (auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri.remove_prefix(scheme + 3);
    const std::size_t path = uri.find_first_of("/?#");
    uri = path == std::string_view::npos ? std::string_view() : uri.substr(path);
  }
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (uri.starts_with('/')) uri.remove_prefix(1);
  return uri;
}

// The fields of a message, as the page's call script writes them.
struct MessageOptions {
  std::optional<std::map<std::string, std::string>> headers;
  bool custom_protocol_ipc_blocked = false;
};

Result<void> read_json(json::Node node, MessageOptions& out) {
  json::Fields fields(node);
  fields.optional("headers", out.headers);
  fields.optional("customProtocolIpcBlocked", out.custom_protocol_ipc_blocked);
  return fields.finish();
}

struct Message {
  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  json::Value payload;
  std::optional<MessageOptions> options;
  std::string invoke_key;
};

Result<void> read_json(json::Node node, Message& out) {
  json::Fields fields(node);
  fields.required("cmd", out.cmd);
  fields.required("callback", out.callback);
  fields.required("error", out.error);
  fields.required("payload", out.payload);
  // A message may leave options out; the other fields must be there.
  fields.optional("options", out.options);
  fields.required("__VELTO_INVOKE_KEY__", out.invoke_key);
  return fields.finish();
}

}  // namespace

Result<InvokeRequest> parse_scheme_request(const shell::SchemeRequest& request) {
  InvokeRequest call;
  // The path is cut before it is decoded, so an escaped "?" or "#" (%3F, %23) stays part of the
  // command. Decoding can yield bytes that are not UTF-8, hence the replacement afterwards.
  call.cmd = detail::replace_invalid_utf8(detail::percent_decode(command_path(request.uri)));

  // A missing header, or one that is not text, leaves the body as raw bytes. A text value that is
  // no media type fails the call.
  std::string content_type(kOctetStream);
  if (const shell::Header* header = find_header(request, "Content-Type");
      header != nullptr && is_text(header->value)) {
    auto essence = media_type_essence(header->value);
    if (!essence) return fail("unknown content type");
    content_type = *std::move(essence);
  }

  auto key = text_header(request, "Velto-Invoke-Key", "missing Velto-Invoke-Key header",
                         "Velto invoke key header value must be a string");
  if (!key) return std::unexpected(std::move(key.error()));
  call.invoke_key = *key;

  auto origin = text_header(request, "Origin", "missing Origin header",
                            "Origin header value must be a string");
  if (!origin) return std::unexpected(std::move(origin.error()));
  auto url = url::Url::parse(*origin);
  if (!url) return fail("Origin header is not a valid URL");
  call.url = *std::move(url);

  auto callback = id_header(request, "Velto-Callback", "callback");
  if (!callback) return std::unexpected(std::move(callback.error()));
  call.callback = *callback;
  auto error = id_header(request, "Velto-Error", "error");
  if (!error) return std::unexpected(std::move(error.error()));
  call.error = *error;

  // Only the essence is compared, so "Application/JSON; charset=utf-8" counts as JSON.
  if (content_type == kOctetStream) {
    call.body = request.body;
  } else if (content_type == kJson) {
    // Empty text is not valid JSON, so an empty body stands for an empty object.
    if (request.body.empty()) {
      call.body = json::Value::object();
    } else {
      auto value = json::parse(std::string_view(reinterpret_cast<const char*>(request.body.data()),
                                                request.body.size()));
      if (!value) return std::unexpected(std::move(value.error()));
      call.body = *std::move(value);
    }
  } else {
    return fail("content type " + content_type + " is not implemented");
  }

  for (const shell::Header& header : request.headers) {
    // A header whose value is not text is left out rather than failing the call.
    if (is_text(header.value)) call.headers.emplace(ascii_lowercase(header.name), header.value);
  }
  return call;
}

// A message has no Origin header, so the address comes from the caller and not from the text. This
// path also carries the flag for a blocked custom protocol, which parse_scheme_request leaves at
// its default.
Result<InvokeRequest> parse_message(std::string_view text, const url::Url& page) {
  auto message = json::parse_as<Message>(text);
  if (!message) return std::unexpected(std::move(message.error()));
  InvokeRequest call;
  call.cmd = std::move(message->cmd);
  call.callback = message->callback;
  call.error = message->error;
  call.url = page;
  call.body = std::move(message->payload);
  call.invoke_key = std::move(message->invoke_key);
  if (message->options) {
    call.custom_protocol_ipc_blocked = message->options->custom_protocol_ipc_blocked;
    if (message->options->headers) {
      for (auto& [name, value] : *message->options->headers) {
        // The parsed message is local, so its values can be moved out. Map keys are const, and
        // each name is rebuilt in lower case instead.
        call.headers.emplace(ascii_lowercase(name), std::move(value));
      }
    }
  }
  return call;
}

}  // namespace zentik::bridge
