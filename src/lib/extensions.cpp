/*
 * Moves the extensions from their named fields into one list; the sequence of push_back calls is
 * the initialisation order, so moving one of those lines changes how the program starts.
 */
#include "src/lib/extensions.hpp"

#include <utility>

namespace zentik::app {

std::vector<std::unique_ptr<shell::Extension>> in_initialisation_order(
    ProgramExtensions extensions) {
  std::vector<std::unique_ptr<shell::Extension>> ordered;
  ordered.push_back(std::move(extensions.single_instance));
  ordered.push_back(std::move(extensions.link_scheme));
  ordered.push_back(std::move(extensions.opener));
  ordered.push_back(std::move(extensions.window_state));
  ordered.push_back(std::move(extensions.login_start));
  ordered.push_back(std::move(extensions.updater));
  return ordered;
}

}  // namespace zentik::app
