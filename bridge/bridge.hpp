// The page bridge: the native end of every call a page makes. The shell hands it the requests to
// the private scheme "ipc" and the texts of the web view's message channel; the bridge checks the
// invoke key, classes the caller, judges the call against the permission table, runs the command
// and answers on the path the call came by. It also gives the shell the scripts for every
// top-level document and holds the event bus.
//
// For the shell, in short:
//
//   bridge::Bridge bridge(context, bridge::make_invoke_key(), find_window_ops);
//   scheme "ipc"    -> bridge.handle_scheme(request, page_or_null, respond);
//   message channel -> bridge.handle_message(text, frame_url, page);
//   every window    -> add bridge.init_scripts(label, label), in order, as top-frame
//                      document-start scripts;
//   extensions      -> bridge.register_command("opener", "open_url", handler) (or offer()),
//                      bridge.add_page_script(script).
//
// Main thread only.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/acl.hpp"
#include "bridge/caller.hpp"
#include "bridge/channel.hpp"
#include "bridge/command.hpp"
#include "bridge/context.hpp"
#include "bridge/events.hpp"
#include "bridge/page.hpp"
#include "bridge/request.hpp"
#include "bridge/scripts.hpp"
#include "bridge/window_commands.hpp"
#include "shell/extension.hpp"
#include "shell/page_channel.hpp"
#include "shell/scheme.hpp"

namespace zentik::bridge {

struct BridgeSettings {
  std::string invoke_key;
  PermissionTable permissions;
  OriginRules origins;
  // The platform's address form and path constants; the key and labels are filled in per window.
  ScriptParams scripts = platform_script_params();
};

class Bridge final : public shell::CommandSink {
 public:
  // One line for the program's error stream.
  using Log = std::function<void(std::string_view line)>;

  // This program's bridge: the context's permission table and frontend location.
  Bridge(const AppContext& context, std::string invoke_key, WindowLookup windows, Log log = {});
  Bridge(BridgeSettings settings, WindowLookup windows, Log log = {});

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // A request to the private scheme, from the page `caller` (null when the shell cannot tell
  // which page made it). `respond` is called once, or never: a call with a wrong invoke key is
  // dropped without an answer.
  void handle_scheme(const shell::SchemeRequest& request, const PageRef& caller,
                     const shell::SchemeResponder& respond);
  // A text the page sent with `window.ipc.postMessage`, from the document at `frame_url`.
  void handle_message(std::string_view text, std::string_view frame_url, const PageRef& caller);

  // The scripts for every top-level document of a window, in the order they must run.
  [[nodiscard]] std::vector<std::string> init_scripts(std::string_view window_label,
                                                      std::string_view webview_label) const;

  Events& events() { return events_; }
  const std::string& invoke_key() const { return settings_.invoke_key; }

  // Adds the command "plugin:<extension>|<command>", replacing an earlier one of that key. The
  // permission table still decides whether a page may call it.
  void register_command(std::string_view extension, std::string_view command,
                        CommandHandler handler);
  // Adds a script that runs in every top-level document, after the bridge's own scripts.
  void add_page_script(std::string script);
  // For the shell's extensions: `handler` must hold a CommandHandler.
  void offer(std::string_view extension, std::string_view command, std::any handler) override;

  // The channel a command was given as the argument `value` ("__CHANNEL__:<id>").
  [[nodiscard]] Result<Channel> open_channel(const CommandCall& call, const json::Value& value);

 private:
  using Reply = std::function<void(const Answer&)>;

  void run(InvokeRequest call, const PageRef& caller, const Reply& reply);
  Answer run_extension_command(const RunExtensionCommand& route, const InvokeRequest& call,
                               const PageRef& caller);

  BridgeSettings settings_;
  Log log_;
  Events events_;
  std::shared_ptr<ChannelDataQueue> channel_data_ = std::make_shared<ChannelDataQueue>();
  std::map<std::pair<std::string, std::string>, CommandHandler> commands_;
  std::vector<std::string> page_scripts_;
};

// At most this many bytes of what a page sent reach a log line; that is enough to tell one
// wrong key (20 characters) or page address from another.
inline constexpr std::size_t kLogQuoteLimit = 64;

// `text` quoted for a log line: printable ASCII as it is, everything else escaped, so that what a
// page sends can never forge or split a line; longer than `kLogQuoteLimit` bytes, it is cut there
// and its whole length told, so that no page can fill the log with lines of any size.
[[nodiscard]] std::string quote_for_log(std::string_view text);

}  // namespace zentik::bridge
