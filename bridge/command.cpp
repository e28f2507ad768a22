/*
 * Looks up one argument for the typed readers in the header and words each failure with the
 * argument's and the command's name.
 */
#include "bridge/command.hpp"

namespace zentik::bridge::detail {

Error invalid_arg(const CommandCall& call, std::string_view name, const Error& why) {
  return Error{"invalid args `" + std::string(name) + "` for command `" +
               std::string(call.command) + "`: " + why.message};
}

Result<const json::Value*> find_arg(const CommandCall& call, std::string_view name) {
  const auto* args = std::get_if<json::Value>(&call.args);
  if (args == nullptr) {
    return std::unexpected(invalid_arg(
        call, name, Error{"the call carried raw bytes where its arguments were expected"}));
  }
  if (!args->is_object()) {
    return std::unexpected(
        invalid_arg(call, name, json::detail::invalid_type(*args, "an object of arguments")));
  }
  // An absent key succeeds with a null pointer, leaving optional_arg and required_arg to treat it
  // differently.
  auto it = args->find(name);
  return it == args->end() ? nullptr : &*it;
}

}  // namespace zentik::bridge::detail
