// The interface every shell extension (single instance, link scheme, opener, window state, start
// at login, updater) implements. The application calls the hooks on the main thread.
#pragma once

#include <any>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zentik::shell {

class App;
class Window;

// Collects the page commands extensions offer. The page bridge implements it and decides what a
// handler is; the shell only passes the handlers through, so it stays free of bridge types.
class CommandSink {
 public:
  virtual void offer(std::string_view extension, std::string_view command, std::any handler) = 0;

 protected:
  ~CommandSink() = default;
};

class Extension {
 public:
  virtual ~Extension() = default;

  // Names the extension in command keys ("plugin:<name>|<command>") and in messages.
  virtual std::string_view name() const = 0;
  // Called once while the application is built, in registration order. An error stops the
  // build. An extension may call `App::exit` here to end the program before it starts.
  [[nodiscard]] virtual Result<void> init(App& /*app*/) { return {}; }
  // Called for every window the application creates, before it is first shown.
  virtual void on_window_created(Window& /*window*/) {}
  // Called once when the event loop has ended, while the windows still exist.
  virtual void on_exit(App& /*app*/) {}
  // Scripts run at the start of every top-level document of every window of the application.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  virtual void offer_commands(CommandSink& /*sink*/) {}
};

}  // namespace zentik::shell
