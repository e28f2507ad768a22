// A small reader for "command --name value ... operand" command lines.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zentik::release {

struct OptionSpec {
  std::string name;      // without the leading "--"
  int values = 1;        // 0 for a flag
  bool repeats = false;  // may be given more than once
};

class Options {
 public:
  // Reads `args` (after the command name) against `specs`; anything not starting with "--" is an
  // operand. Unknown options, missing values and repeats of a single option are errors.
  [[nodiscard]] static Result<Options> read(const std::vector<std::string>& args,
                                            const std::vector<OptionSpec>& specs);

  [[nodiscard]] bool flag(std::string_view name) const;
  [[nodiscard]] std::optional<std::string> value(std::string_view name) const;
  [[nodiscard]] Result<std::string> required(std::string_view name) const;
  // Every occurrence, each with its values.
  [[nodiscard]] std::vector<std::vector<std::string>> all(std::string_view name) const;
  [[nodiscard]] const std::vector<std::string>& operands() const { return operands_; }

 private:
  std::map<std::string, std::vector<std::vector<std::string>>, std::less<>> given_;
  std::vector<std::string> operands_;
};

}  // namespace zentik::release
