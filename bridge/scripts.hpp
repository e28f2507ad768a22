// The scripts the bridge places at the start of every top-level document of a window, before
// the page's own scripts run. Each one is a real file in bridge/js/, embedded at build time; the
// values a script needs are filled in where the file names them as `__TEMPLATE_<name>__`.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentik::bridge {

// The page marker of the main window: tells the hosted page it runs inside the desktop program.
inline constexpr std::string_view PAGE_MARKER_SCRIPT =
    "Object.defineProperty(window, 'zentikDesktop', { value: Object.freeze({ version: '0.0.1', "
    "frame: 'windows' }) })";
static_assert(PAGE_MARKER_SCRIPT.size() == 112);

// How the engine addresses our private schemes.
enum class SchemeAddress {
  subdomain,  // "http://<name>.localhost/": engines that cannot own a scheme (WebView2)
  scheme,     // "<name>://localhost/": engines that can (WebKitGTK)
};

// "http://ipc.localhost/" or "ipc://localhost/".
[[nodiscard]] std::string private_scheme_address(SchemeAddress form, std::string_view name);

struct ScriptParams {
  SchemeAddress address = SchemeAddress::subdomain;
  std::string path_separator = "/";
  std::string path_delimiter = ":";
  std::string invoke_key;
  std::string window_label;
  std::string webview_label;
  // Off where the window adds `PAGE_MARKER_SCRIPT` itself: the marker may be defined only once
  // per document, since a second definition of its non-configurable property throws.
  bool page_marker = true;
};

// The address form and path constants of the platform this program is built for.
[[nodiscard]] ScriptParams platform_script_params();

// In order, each to be added as a top-frame, document-start script: the stub; one script of
// the pattern, `ipc`, core and event pieces; the call script; the path constants, the event
// internals, the drag-region script and the link-click script; `extension_scripts`; the
// metadata; `PAGE_MARKER_SCRIPT` unless `params.page_marker` is off.
[[nodiscard]] std::vector<std::string> compose_init_scripts(
    const ScriptParams& params, std::span<const std::string> extension_scripts = {});

namespace detail {

// `value` as a JavaScript string literal (JSON's form of it).
[[nodiscard]] std::string js_string(std::string_view value);

// `script` with every `__TEMPLATE_<name>__` replaced by its value, taken as JavaScript source.
[[nodiscard]] std::string fill_template(
    std::string_view script,
    std::initializer_list<std::pair<std::string_view, std::string>> values);

}  // namespace detail

}  // namespace zentik::bridge
