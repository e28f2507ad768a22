// The Exec value of a desktop entry: the program and its arguments quoted by the Desktop Entry
// Specification's rules, so that the launcher runs exactly this program whatever its path holds.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zentik::desktop::freedesktop {

// One argument as the Exec value holds it, before the value's own string escaping: "%" doubled,
// and an argument with a reserved character (space, quotes, "$", "\", ";", ...) or none at all
// put in double quotes, with '"', '`', '$' and '\' inside preceded by a backslash.
[[nodiscard]] std::string quote_exec_argument(std::string_view argument);

// The program and the literal arguments quoted, joined by single spaces, then `field_code`
// ("%u") unquoted when given. Escape the result with escape_value before writing it.
[[nodiscard]] std::string exec_line(std::string_view program,
                                    std::span<const std::string> arguments,
                                    std::string_view field_code = {});

}  // namespace zentik::desktop::freedesktop
