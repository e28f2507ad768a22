/*
 * Sorts a command's words into named options and operands, guided by the specs, and then answers
 * lookups by name. The specs are used only while reading, so asking later for a name they lack
 * looks the same as an option not given.
 */
#include "tools/zentik-release/options.hpp"

#include <algorithm>

namespace zentik::release {

Result<Options> Options::read(const std::vector<std::string>& args,
                              const std::vector<OptionSpec>& specs) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--") || arg == "--") {
      options.operands_.push_back(arg);
      continue;
    }
    const std::string name = arg.substr(2);
    const auto spec = std::ranges::find(specs, name, &OptionSpec::name);
    if (spec == specs.end()) return fail("unknown option " + arg);
    auto& occurrences = options.given_[name];
    // The lookup above creates an empty list at first sight, so a filled one means a repeat. A
    // flag adds an empty value list and counts too.
    if (!occurrences.empty() && !spec->repeats) return fail(arg + " is given more than once");
    std::vector<std::string> values;
    for (int k = 0; k < spec->values; ++k) {
      // The next words are taken whatever they look like, even with leading dashes.
      if (++i >= args.size()) {
        return fail(arg + " needs " + std::to_string(spec->values) +
                    (spec->values == 1 ? " value" : " values"));
      }
      values.push_back(args[i]);
    }
    occurrences.push_back(std::move(values));
  }
  return options;
}

bool Options::flag(std::string_view name) const {
  return given_.contains(name);
}

std::optional<std::string> Options::value(std::string_view name) const {
  const auto it = given_.find(name);
  // The last test covers flags, which are present but hold no value.
  if (it == given_.end() || it->second.empty() || it->second.front().empty()) return std::nullopt;
  return it->second.front().front();
}

Result<std::string> Options::required(std::string_view name) const {
  if (auto v = value(name)) return *v;
  return fail("--" + std::string(name) + " is required");
}

std::vector<std::vector<std::string>> Options::all(std::string_view name) const {
  const auto it = given_.find(name);
  return it == given_.end() ? std::vector<std::vector<std::string>>{} : it->second;
}

}  // namespace zentik::release
