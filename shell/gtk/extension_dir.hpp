// Where the web-process extension of the page channel lies: beside an installed program, or in
// the build tree it was built in.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace zentik::shell::gtk {

[[nodiscard]] Result<std::filesystem::path> find_extension_dir();

}  // namespace zentik::shell::gtk
