// The whole Windows hand-off in a process of its own, exit included:
//   handoff_probe <temp dir> <package file> <program argument>...
// hands the package over with the program arguments and the platform's own environment (only
// the temporary directory is the test's). The clean-up before exit leaves "before-exit" in the
// temporary directory; an exit handler, which must never run, would leave "exit-handler".
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/utf16_win32.hpp"
#include "src/updater/handoff.hpp"

namespace {

std::filesystem::path temp_dir;

void touch(const wchar_t* name) {
  std::ofstream(temp_dir / name) << "ran";
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (args == nullptr || count < 3) return 2;
  temp_dir = args[1];
  std::ifstream in(std::filesystem::path(args[2]), std::ios::binary);
  const std::vector<std::uint8_t> package{std::istreambuf_iterator<char>(in), {}};

  zentik::updater::AvailableUpdate update;
  update.version = "1.4.0";
  for (int i = 3; i < count; ++i)
    update.installer.program_args.push_back(zentik::utf16::to_utf8(args[i]));
  ::LocalFree(args);

  std::atexit([] { touch(L"exit-handler"); });
  auto environment =
      zentik::updater::system_handoff_environment("Zentik", [] { touch(L"before-exit"); });
  environment.temp_dir = temp_dir;
  const auto handed = zentik::updater::hand_off(update, package, environment);
  std::fprintf(stderr, "%s\n", handed ? "hand_off returned" : handed.error().message.c_str());
  return 3;
}
