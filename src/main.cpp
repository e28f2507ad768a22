/*
 * Runs the application; main returns status 0 once run returns.
 */
#include "src/lib/run.hpp"

int main() {
  zentik::app::run();
}
