// Errors are values: every fallible operation returns Result<T>, whose error carries a message
// meant for a person (and for the program's fixed "prefix: message" lines).
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zentik {

struct Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// `return fail("missing field `version`");`
[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace zentik
