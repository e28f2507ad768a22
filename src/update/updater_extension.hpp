// The updater extension, the last of the six the shell initialises. Its work does not start
// here: the kept update is installed by the setup hook's first step and the update loop is
// started by its last, since both need what only the running application has (the tray to
// relabel, the instance lock to give up before an installer starts).
//
// It offers the page no commands: the permission table grants none of the updater's commands
// ("check", "download_and_install") to any page, so the bridge refuses every
// "plugin:updater|..." call as not allowed by ACL before it would look for a handler.
#pragma once

#include <string_view>

#include "shell/extension.hpp"

namespace zentik::update {

class UpdaterExtension final : public shell::Extension {
 public:
  std::string_view name() const override { return "updater"; }
};

}  // namespace zentik::update
