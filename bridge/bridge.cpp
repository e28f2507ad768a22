#include "bridge/bridge.hpp"

#include <cstdio>
#include <exception>

#include "base/log.hpp"
#include "bridge/answer.hpp"

namespace zentik::bridge {

namespace {

void log_to_stderr(std::string_view line) {
  log::write_line(line);
}

BridgeSettings settings_from(const AppContext& context, std::string invoke_key) {
  BridgeSettings settings;
  settings.invoke_key = std::move(invoke_key);
  settings.permissions = context.permissions();
  settings.origins.frontend_location = context.frontend_location();
  return settings;
}

}  // namespace

std::string quote_for_log(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text.substr(0, kLogQuoteLimit)) {
    // Plain char may be signed; a negative value would make the shift below index kHex out of
    // range.
    const auto byte = static_cast<unsigned char>(c);
    // Escaping the backslash too keeps a typed `\x0a` distinct from a real newline, which is
    // written as `\x0a`.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  out += '"';
  // The limit counts input bytes, so 64 unprintable ones still expand to 256 characters. A text of
  // 100 bytes shows its first 64, then `... (100 bytes in all)`.
  if (text.size() > kLogQuoteLimit) {
    out += "... (" + std::to_string(text.size()) + " bytes in all)";
  }
  return out;
}

Bridge::Bridge(const AppContext& context, std::string invoke_key, WindowLookup windows, Log log)
    : Bridge(settings_from(context, std::move(invoke_key)), std::move(windows), std::move(log)) {}

// An empty `log` is replaced by the stderr writer, so log_ can be called without a check. The
// built-in commands go in first, which means a later registration under the same pair of names
// replaces them.
Bridge::Bridge(BridgeSettings settings, WindowLookup windows, Log log)
    : settings_(std::move(settings)), log_(log ? std::move(log) : Log(log_to_stderr)) {
  for (auto& [name, handler] : window_commands(std::move(windows))) {
    register_command("window", name, std::move(handler));
  }
  for (auto& [name, handler] : event_commands(events_)) {
    register_command("event", name, std::move(handler));
  }
}

void Bridge::register_command(std::string_view extension, std::string_view command,
                              CommandHandler handler) {
  commands_.insert_or_assign({std::string(extension), std::string(command)}, std::move(handler));
}

void Bridge::add_page_script(std::string script) {
  page_scripts_.push_back(std::move(script));
}

void Bridge::offer(std::string_view extension, std::string_view command, std::any handler) {
  // The pointer form of any_cast gives null on a mismatch instead of throwing. The stored type
  // must be exactly CommandHandler; a bare lambda inside the std::any does not match.
  if (auto* typed = std::any_cast<CommandHandler>(&handler)) {
    register_command(extension, command, std::move(*typed));
    return;
  }
  log_("page command plugin:" + std::string(extension) + "|" + std::string(command) +
       " was offered with a handler the bridge cannot run; it is left out");
}

std::vector<std::string> Bridge::init_scripts(std::string_view window_label,
                                              std::string_view webview_label) const {
  ScriptParams params = settings_.scripts;
  params.invoke_key = settings_.invoke_key;
  params.window_label = window_label;
  params.webview_label = webview_label;
  return compose_init_scripts(params, page_scripts_);
}

Result<Channel> Bridge::open_channel(const CommandCall& call, const json::Value& value) {
  auto id = parse_channel(value);
  if (!id) return std::unexpected(std::move(id.error()));
  // The channel shares the queue that run reads for the fetch command, so a large message queued
  // by one is found by the other.
  return Channel(*id, call.page, channel_data_);
}

void Bridge::handle_scheme(const shell::SchemeRequest& request, const PageRef& caller,
                           const shell::SchemeResponder& respond) {
  // Preflights are answered before the caller is checked, as they carry no call to judge.
  if (request.method == "OPTIONS") {
    respond(scheme_preflight_response());
    return;
  }
  if (request.method != "POST") {
    respond(scheme_text_response(405, "only POST and OPTIONS are allowed"));
    return;
  }
  // run dereferences the caller, so a null one has to stop here.
  if (!caller) {
    respond(scheme_text_response(500, "failed to acquire webview reference"));
    return;
  }
  auto call = parse_scheme_request(request);
  if (!call) {
    respond(scheme_text_response(500, call.error().message));
    return;
  }
  // Holding `respond` by reference works because run replies before it returns or not at all; a
  // reply kept for later would outlive it.
  run(*std::move(call), caller,
      [&respond](const Answer& answer) { respond(scheme_answer(answer)); });
}

void Bridge::handle_message(std::string_view text, std::string_view frame_url,
                            const PageRef& caller) {
  if (!caller) return;
  auto page = url::Url::parse(frame_url);
  if (!page) {
    // Without the caller's address there is nothing to judge the call by.
    log_("page call dropped: the page address " + quote_for_log(frame_url) + " is not a URL");
    return;
  }
  auto call = parse_message(text, *page);
  if (!call) {
    // A text that failed to parse yields no callback ids, so the page's console is the one place
    // left to report to.
    caller->eval(console_error_script(call.error().message));
    return;
  }
  // The ids are copied out first because the call itself is moved into run.
  const std::uint32_t callback = call->callback;
  const std::uint32_t error = call->error;
  run(*std::move(call), caller, [&caller, callback, error](const Answer& answer) {
    caller->eval(callback_script(answer, callback, error));
  });
}

void Bridge::run(InvokeRequest call, const PageRef& caller, const Reply& reply) {
  if (call.invoke_key != settings_.invoke_key) {
    // The expected key is a secret: it must not reach a log that other programs may read.
    log_("__VELTO_INVOKE_KEY__ did not match the program's key; received " +
         quote_for_log(call.invoke_key) + "; the call is dropped");
    return;
  }
  // The labels come from the native page object and not from the call, so a page cannot name
  // another window as its own.
  const Caller who =
      classify_caller(call.url, caller->window_label(), caller->webview_label(), settings_.origins);
  const Route route = decide(settings_.permissions, call.cmd, who);

  if (const auto* refuse = std::get_if<Refuse>(&route)) {
    reply(fail(refuse->message));
  } else if (std::holds_alternative<FetchChannelData>(route)) {
    // This route bypasses commands_: the entry's id is read from the headers, not from the
    // arguments.
    reply(fetch_channel_data(*channel_data_, call.headers));
  } else if (const auto* run = std::get_if<RunExtensionCommand>(&route)) {
    reply(run_extension_command(*run, call, caller));
  } else {
    // The program has no commands of its own.
    reply(fail(command_not_found(call.cmd)));
  }
}

Answer Bridge::run_extension_command(const RunExtensionCommand& route, const InvokeRequest& call,
                                     const PageRef& caller) {
  // A key that is permitted but has no handler is answered with "not found", which differs from
  // the refusal text.
  auto handler = commands_.find({route.extension, route.command});
  if (handler == commands_.end()) return fail(command_not_found(call.cmd));
  // These strings own the text that the views in `command` point to. A handler must copy whatever
  // it needs after it returns.
  const std::string window_label = caller->window_label();
  const std::string webview_label = caller->webview_label();
  const CommandCall command{route.command, call.body,     call.headers,
                            window_label,  webview_label, caller};
  // A command that throws still answers: the page's promise must not wait for ever.
  try {
    return handler->second(command);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("the command failed");
  }
}

}  // namespace zentik::bridge
