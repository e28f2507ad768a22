#include "bridge/scripts.hpp"

namespace zentik::bridge {

// WebKitGTK owns custom schemes outright, so the page reaches ours as "ipc://localhost/".
ScriptParams platform_script_params() {
  ScriptParams params;
  params.address = SchemeAddress::scheme;
  params.path_separator = "/";
  params.path_delimiter = ":";
  return params;
}

}  // namespace zentik::bridge
