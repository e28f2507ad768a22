// A page command as the bridge runs it: what a handler receives and what it answers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "bridge/page.hpp"

namespace zentik::bridge {

using Bytes = std::vector<std::uint8_t>;

// A call's arguments, or a command's result: a JSON value, or raw bytes.
using Body = std::variant<json::Value, Bytes>;

// Request headers with their names in lower case (names compare without regard to case).
using Headers = std::map<std::string, std::string, std::less<>>;

struct CommandCall {
  std::string_view command;  // the command's own name, "minimize" in "plugin:window|minimize"
  const Body& args;
  const Headers& headers;
  std::string_view window_label;
  std::string_view webview_label;
  const PageRef& page;  // the calling page; never null
};

// A failure's message reaches the page as the call's error value, a JSON string.
using CommandHandler = std::function<Result<Body>(const CommandCall&)>;

namespace detail {
[[nodiscard]] Result<const json::Value*> find_arg(const CommandCall& call, std::string_view name);
[[nodiscard]] Error invalid_arg(const CommandCall& call, std::string_view name, const Error& why);
}  // namespace detail

// Argument `name` of a call with JSON object arguments; absent or null gives nullopt. Failures
// read "invalid args `<name>` for command `<command>`: <why>".
template <class T>
[[nodiscard]] Result<std::optional<T>> optional_arg(const CommandCall& call,
                                                    std::string_view name) {
  auto found = detail::find_arg(call, name);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>();
  auto value = json::read<T>(**found);
  if (!value) return std::unexpected(detail::invalid_arg(call, name, value.error()));
  return std::optional<T>(std::move(*value));
}

template <class T>
[[nodiscard]] Result<T> required_arg(const CommandCall& call, std::string_view name) {
  auto found = detail::find_arg(call, name);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == nullptr) {
    return std::unexpected(
        detail::invalid_arg(call, name, Error{"missing required key `" + std::string(name) + "`"}));
  }
  auto value = json::read<T>(**found);
  if (!value) return std::unexpected(detail::invalid_arg(call, name, value.error()));
  return value;
}

}  // namespace zentik::bridge
