#include "bridge/scripts.hpp"

namespace zentik::bridge {

// The Edge web view cannot own a scheme, so the page reaches ours as a subdomain of "localhost"
// over plain http ("http://ipc.localhost/"); paths are Windows paths.
ScriptParams platform_script_params() {
  ScriptParams params;
  params.address = SchemeAddress::subdomain;
  params.path_separator = "\\";
  params.path_delimiter = ";";
  return params;
}

}  // namespace zentik::bridge
