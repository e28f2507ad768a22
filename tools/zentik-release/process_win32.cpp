#include "tools/zentik-release/process.hpp"

namespace zentik::release {

// Authenticode signing runs Debian's osslsigncode and makensis, from the Linux build of the tool;
// this build makes keys, signs packages with minisign and writes manifests.
namespace {
constexpr std::string_view kLinuxOnly =
    "Authenticode signing needs the Linux build of zentik-release";
}

Result<Finished> run_program(const std::vector<std::string>& argv, std::string_view) {
  return fail("cannot run " + (argv.empty() ? std::string("a program") : argv[0]) + ": " +
              std::string(kLinuxOnly));
}

Result<std::filesystem::path> own_path() {
  return fail(std::string(kLinuxOnly));
}

}  // namespace zentik::release
