// The program's own link scheme: registered with the operating system for the current user at
// every start, recognised when the system starts the program with a link as its only argument
// (directly, or forwarded by a second copy), kept as the current links and announced with the
// event "deep-link://new-url".
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/url/url.hpp"
#include "shell/extension.hpp"

namespace zentik::desktop {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// Sends an event to every listener: the event's name and its payload as JSON text. The
// application layer supplies it, so this unit does not depend on the event bus.
using EmitEvent = std::function<Result<void>(std::string_view event, std::string_view payload)>;

// The schemes under "desktop" / "schemes" of the extension's settings (the context's
// "deep-link" entry); nullopt when there are no settings, which means no configuration at all.
[[nodiscard]] Result<std::optional<std::vector<std::string>>> read_configured_schemes(
    const json::Value* deep_link_settings);

// Whether `scheme` is a URL scheme as RFC 3986 writes one (a letter, then letters, digits,
// "+", "-" and "."), lower case as the URL parser leaves it. Only such a name may become part
// of a file or key name.
[[nodiscard]] bool is_valid_scheme(std::string_view scheme);

// The operating system's side of a scheme's registration, for the current user and the running
// program: per-user class keys on Windows, a desktop entry and mimeapps.list on Linux
// (link_scheme_linux.hpp).
class SchemeRegistrar {
 public:
  virtual ~SchemeRegistrar() = default;
  [[nodiscard]] virtual Result<void> register_scheme(std::string_view scheme) = 0;
  // False when the registration is missing or names another program; an error when what is
  // there cannot be read.
  [[nodiscard]] virtual Result<bool> is_registered(std::string_view scheme) = 0;
  [[nodiscard]] virtual Result<void> unregister(std::string_view scheme) = 0;
};

// This platform's registrar for the current user and the running program. The product name and
// the identifier label the registration where the system shows one.
[[nodiscard]] std::unique_ptr<SchemeRegistrar> make_user_scheme_registrar(
    std::string_view product_name, std::string_view identifier);

class LinkSchemeRegistry final : public shell::Extension {
 public:
  // `command_line` is the process's own, the program first; `init` looks for a link in it.
  LinkSchemeRegistry(std::optional<std::vector<std::string>> schemes,
                     std::vector<std::string> command_line, EmitEvent emit,
                     std::unique_ptr<SchemeRegistrar> registrar);

  std::string_view name() const override { return "deep-link"; }
  // Records the link this process was started with. No listener exists yet, so the link is
  // read back through `get_current`.
  [[nodiscard]] Result<void> init(shell::App& app) override;

  // A command line (the program first) names a link when its one and only argument parses as
  // an absolute URL of a configured scheme. Such a link replaces the current links and is
  // announced; anything else is ignored without a word. Any thread.
  void take_link_from_arguments(std::span<const std::string> command_line);
  // The current links; nullopt until a link was recognised. Any thread.
  [[nodiscard]] std::optional<std::vector<url::Url>> get_current() const;

  // `register_scheme` for every configured scheme, in order, up to the first error.
  [[nodiscard]] Result<void> register_configured_schemes();
  // Writes the scheme's registration for the running program, whatever is there already.
  // ("register" itself is a reserved word of the language.)
  [[nodiscard]] Result<void> register_scheme(std::string_view scheme);
  [[nodiscard]] Result<bool> is_registered(std::string_view scheme);
  [[nodiscard]] Result<void> unregister(std::string_view scheme);

  const std::optional<std::vector<std::string>>& schemes() const { return schemes_; }

 private:
  const std::optional<std::vector<std::string>> schemes_;
  const std::vector<std::string> command_line_;
  const EmitEvent emit_;
  const std::unique_ptr<SchemeRegistrar> registrar_;

  mutable std::mutex mutex_;
  std::optional<std::vector<url::Url>> current_;  // guarded by mutex_
};

}  // namespace zentik::desktop
