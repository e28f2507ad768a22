// The Linux program's entry. Before `main` runs, the dynamic loader maps and relocates every
// shared object a program links: for GTK, WebKitGTK and what they pull in, some 180 objects and
// tens of milliseconds. A second copy needs none of them to hand its launch to the first, so this
// entry links only the single-instance unit. It settles whether it is the first copy, and only
// then loads the rest of the program, a module beside it, and runs it.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/log.hpp"
#include "bridge/context.hpp"
#include "desktop/single_instance.hpp"

namespace {

constexpr const char* kModuleFile = "zentik-program.so";
constexpr const char* kEntrySymbol = "zentik_program_main";

[[noreturn]] void cannot_start(const std::string& why) {
  zentik::log::write_line("error while building the Zentik desktop app: " + why);
  std::exit(1);
}

// Beside the program (the build tree, an unpacked copy), or where an installation puts it.
std::filesystem::path find_module() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) cannot_start("the program's own path cannot be read: " + error.message());
  const auto bin = executable.parent_path();
  for (const auto& candidate : {bin / kModuleFile, bin / "../lib/zentik-desktop" / kModuleFile}) {
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  cannot_start(std::string("the program module ") + kModuleFile + " was not found beside " +
               executable.string());
}

}  // namespace

int main() {
  zentik::log::open_default_file(zentik::bridge::kIdentifier);
  {
    std::optional<zentik::desktop::InstanceClaim> claim =
        zentik::desktop::check_single_instance(zentik::bridge::kIdentifier);
    // A later copy: its launch went to the first one.
    if (!claim) return 0;
    // The program takes the lock again as it starts. A launch that comes in between either
    // becomes the first copy itself or hands its launch over to the one that does.
  }
  const auto module = find_module();
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) cannot_start(::dlerror());
  auto* entry = reinterpret_cast<void (*)()>(::dlsym(handle, kEntrySymbol));
  if (entry == nullptr)
    cannot_start(std::string(kEntrySymbol) + " is missing from " + module.string());
  entry();  // never returns
  return 1;
}
