#include "desktop/link_scheme.hpp"

#include <algorithm>
#include <utility>

namespace zentik::desktop {

namespace {

bool is_lower_alpha(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

Result<std::optional<std::vector<std::string>>> read_configured_schemes(
    const json::Value* deep_link_settings) {
  if (deep_link_settings == nullptr) return std::optional<std::vector<std::string>>{};
  const json::Value& settings = *deep_link_settings;
  if (!settings.is_object()) return fail("deep-link settings: expected an object");
  const auto desktop = settings.find("desktop");
  if (desktop == settings.end()) return std::optional<std::vector<std::string>>{};
  if (!desktop->is_object()) return fail("deep-link settings: `desktop` is not an object");
  const auto list = desktop->find("schemes");
  if (list == desktop->end()) return fail("deep-link settings: missing field `schemes`");
  auto schemes = json::read<std::vector<std::string>>(*list);
  if (!schemes) return fail("deep-link settings: `schemes`: " + schemes.error().message);
  return std::optional<std::vector<std::string>>(std::move(*schemes));
}

bool is_valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !is_lower_alpha(scheme.front())) return false;
  return std::ranges::all_of(scheme, [](char c) {
    return is_lower_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

LinkSchemeRegistry::LinkSchemeRegistry(std::optional<std::vector<std::string>> schemes,
                                       std::vector<std::string> command_line, EmitEvent emit,
                                       std::unique_ptr<SchemeRegistrar> registrar)
    : schemes_(std::move(schemes)),
      command_line_(std::move(command_line)),
      emit_(std::move(emit)),
      registrar_(std::move(registrar)) {}

Result<void> LinkSchemeRegistry::init(shell::App& /*app*/) {
  take_link_from_arguments(command_line_);
  return {};
}

void LinkSchemeRegistry::take_link_from_arguments(std::span<const std::string> command_line) {
  if (!schemes_) return;
  // The program itself, then exactly one argument: a link followed by anything else is not
  // what the system hands over when it opens a link.
  if (command_line.size() != 2) return;
  auto link = url::Url::parse(command_line[1]);
  if (!link) return;
  // The parser has lower-cased the scheme, so "COM.ZENTIK.DESKTOP://..." counts, and a path
  // such as C:\x (scheme "c") does not.
  if (std::ranges::find(*schemes_, link->scheme()) == schemes_->end()) return;

  const std::string payload = json::to_compact_string(json::Value::array({link->href()}));
  {
    std::lock_guard lock(mutex_);
    current_ = std::vector<url::Url>{std::move(*link)};
  }
  // Outside the lock: a listener may well ask for the current links.
  if (!emit_) return;
  try {
    (void)emit_(kNewUrlEvent, payload);
  } catch (...) {
    // Emission errors are ignored; none may escape into the caller, which can be a callback of
    // the windowing system.
  }
}

std::optional<std::vector<url::Url>> LinkSchemeRegistry::get_current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

Result<void> LinkSchemeRegistry::register_configured_schemes() {
  if (!schemes_) return {};
  for (const std::string& scheme : *schemes_) {
    if (auto registered = register_scheme(scheme); !registered) return registered;
  }
  return {};
}

Result<void> LinkSchemeRegistry::register_scheme(std::string_view scheme) {
  if (!is_valid_scheme(scheme)) return fail("invalid scheme `" + std::string(scheme) + "`");
  return registrar_->register_scheme(scheme);
}

Result<bool> LinkSchemeRegistry::is_registered(std::string_view scheme) {
  if (!is_valid_scheme(scheme)) return fail("invalid scheme `" + std::string(scheme) + "`");
  return registrar_->is_registered(scheme);
}

Result<void> LinkSchemeRegistry::unregister(std::string_view scheme) {
  if (!is_valid_scheme(scheme)) return fail("invalid scheme `" + std::string(scheme) + "`");
  return registrar_->unregister(scheme);
}

}  // namespace zentik::desktop
