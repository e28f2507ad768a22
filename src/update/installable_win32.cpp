/*
 * Answers true unconditionally, without looking at how the program was installed.
 */
#include "src/update/installable.hpp"

namespace zentik::update {

bool updates_installable() {
  return true;
}

}  // namespace zentik::update
