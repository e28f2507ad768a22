/*
 * Turns embedded JavaScript templates and the values in ScriptParams into the ordered list of
 * scripts a window loads. compose_init_scripts drives the work: text meant as a string in a script
 * first passes through js_string, and fill_template then splices it in without further escaping.
 * The address pieces given to the page and the full address from private_scheme_address both come
 * from address_parts, so they cannot drift apart. No state is kept between calls.
 */
#include "bridge/scripts.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "bridge/generated/page_scripts.hpp"

namespace zentik::bridge {

namespace detail {

// The JSON writer adds the quotes and escapes, so the result can stand in a script as an
// expression. A single backslash, the Windows path separator, comes back as four characters: two
// backslashes between two quotes.
std::string js_string(std::string_view value) {
  return json::to_compact_string(json::Value(std::string(value)));
}

// Each pass copies the text before a marker, then the marker's value, and cuts both off the front
// of `script`. Values go straight to `out` and are not searched again, so a value that happens to
// contain a marker stays as given.
std::string fill_template(std::string_view script,
                          std::initializer_list<std::pair<std::string_view, std::string>> values) {
  constexpr std::string_view kOpen = "__TEMPLATE_";
  constexpr std::string_view kClose = "__";
  std::string out;
  out.reserve(script.size());
  while (true) {
    const std::size_t open = script.find(kOpen);
    if (open == std::string_view::npos) break;
    const std::size_t name_start = open + kOpen.size();
    // The name ends at the first "__" after the prefix, so a name may hold single underscores, as
    // "address_before" does, but not two in a row.
    const std::size_t close = script.find(kClose, name_start);
    if (close == std::string_view::npos) break;
    const std::string_view name = script.substr(name_start, close - name_start);
    out.append(script.substr(0, open));
    const auto* value = std::find_if(values.begin(), values.end(),
                                     [name](const auto& entry) { return entry.first == name; });
    if (value != values.end()) {
      out.append(value->second);
    } else {
      out.append(script.substr(open, close + kClose.size() - open));  // left for a test to see
    }
    script.remove_prefix(close + kClose.size());
  }
  // The rest holds no complete marker; an opening that is never closed is copied as it stands.
  out.append(script);
  return out;
}

}  // namespace detail

namespace {

// What comes before and after a scheme's name in its address.
std::pair<std::string_view, std::string_view> address_parts(SchemeAddress form) {
  if (form == SchemeAddress::subdomain) return {"http://", ".localhost/"};
  return {"", "://localhost/"};
}

}  // namespace

std::string private_scheme_address(SchemeAddress form, std::string_view name) {
  const auto [before, after] = address_parts(form);
  return std::string(before) + std::string(name) + std::string(after);
}

std::vector<std::string> compose_init_scripts(const ScriptParams& params,
                                              std::span<const std::string> extension_scripts) {
  using detail::fill_template;
  using detail::js_string;

  // The page builds the address of any of our schemes ("asset" for convertFileSrc) around its
  // name, the way private_scheme_address does.
  const auto [address_before, address_after] = address_parts(params.address);

  std::vector<std::string> scripts;
  scripts.emplace_back(js::stub_js());

  // Prototype freezing is off, so its piece of this script is empty.
  std::string composed;
  // This value is already JavaScript source for an object. js_string would turn it into a string
  // literal, so it is passed without it.
  composed += fill_template(js::pattern_js(), {{"pattern", R"({"pattern":"brownfield"})"}});
  composed += '\n';
  composed += js::ipc_js();
  composed += '\n';
  composed += fill_template(js::core_js(), {{"address_before", js_string(address_before)},
                                            {"address_after", js_string(address_after)}});
  composed += '\n';
  composed += js::event_js();
  scripts.push_back(std::move(composed));

  scripts.push_back(fill_template(
      js::call_js(), {{"invoke_key", js_string(params.invoke_key)},
                      {"ipc_address", js_string(private_scheme_address(params.address, "ipc"))}}));

  scripts.push_back(
      fill_template(js::path_js(), {{"sep", js_string(params.path_separator)},
                                    {"delimiter", js_string(params.path_delimiter)}}));
  scripts.emplace_back(js::event_internals_js());
  scripts.emplace_back(js::drag_region_js());
  scripts.emplace_back(js::link_click_js());
  scripts.insert(scripts.end(), extension_scripts.begin(), extension_scripts.end());

  scripts.push_back(
      fill_template(js::metadata_js(), {{"window_label", js_string(params.window_label)},
                                        {"webview_label", js_string(params.webview_label)}}));
  if (params.page_marker) scripts.emplace_back(PAGE_MARKER_SCRIPT);
  return scripts;
}

}  // namespace zentik::bridge
