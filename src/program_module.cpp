// The program behind the Linux entry (launcher_linux.cpp), loaded once that entry has found it is
// the first copy.
#include "src/lib/run.hpp"

extern "C" __attribute__((visibility("default"))) void zentik_program_main() {
  zentik::app::run();
}
