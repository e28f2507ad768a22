/*
 * Makes a randomly named folder and deletes it, with its contents, when the owning object goes.
 */
#include "tools/zentik-release/work_folder.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "base/random.hpp"

namespace zentik::release {

namespace fs = std::filesystem;

Result<WorkFolder> WorkFolder::make(const fs::path& parent) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::uint8_t random[6];
    zentik::random::fill(random);
    std::string name = ".zentik-release-";
    for (const auto byte : random) {
      constexpr std::string_view kHex = "0123456789abcdef";
      name += kHex[byte >> 4];
      name += kHex[byte & 0xf];
    }
    std::error_code error;
    // create_directory returns false without an error when the folder already exists, so a taken
    // name leads to another try and an existing folder is never adopted.
    if (fs::create_directory(parent / name, error)) return WorkFolder(parent / name);
    if (error) return fail("cannot make a folder in " + parent.string() + ": " + error.message());
  }
  return fail("cannot make a folder in " + parent.string());
}

WorkFolder::~WorkFolder() {
  std::error_code ignored;
  // A moved-from object has an empty path and deletes nothing.
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

}  // namespace zentik::release
