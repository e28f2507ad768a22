// Stands in for libFuzzer where it is not available (GCC builds): feeds every seed file to the
// target once, so each build still checks that the seeds run clean, under ASan when it is on.
//
//   fuzz_<name>_replay <file or directory>...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg = argv[i];
    if (fs::is_directory(arg)) {
      for (const auto& entry : fs::recursive_directory_iterator(arg)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else {
      inputs.push_back(arg);
    }
  }
  std::ranges::sort(inputs);
  // A corpus that went missing would otherwise pass without checking anything.
  if (inputs.empty()) {
    std::fputs("no seed inputs found\n", stderr);
    return 1;
  }

  const std::uint8_t nothing = 0;
  LLVMFuzzerTestOneInput(&nothing, 0);  // libFuzzer always tries the empty input too
  for (const auto& path : inputs) {
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    // An exactly sized heap copy, so ASan sees any read past the end.
    const auto bytes = read_bytes(path);
    const auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
    std::ranges::copy(bytes, copy.get());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
