// Whether this copy of the program can install an update it downloads. The update loop runs only
// when it can: an update that the quit cannot install would be downloaded, kept and offered for
// nothing.
#pragma once

namespace zentik::update {

// Windows: always (the installer hand-off). Linux: only while running from an AppImage, the one
// form the program replaces by itself; a copy installed from the Debian package belongs to the
// package manager, and one run from a build tree to its developer.
[[nodiscard]] bool updates_installable();

}  // namespace zentik::update
