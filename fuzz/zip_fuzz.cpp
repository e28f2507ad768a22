// ZIP extraction, as the updater uses it to take an installer out of a package, into a scratch
// directory of its own. An input that starts with "PK" is the archive itself. Any other input
// lists entries to put in an archive, one a line: the first byte picks the kind (a Unix file, a
// Unix symbolic link, an MS-DOS file, a file whose name is flagged UTF-8), the rest is the name.
// libzip is not instrumented, and a mutated name in a real archive rarely still matches its local
// header, so without the listed form the names would hardly be fuzzed at all. Invariants: nothing
// is written beside the destination, nothing is a link, and an extraction that succeeds returns
// exactly the regular files now below the destination, each by a plain relative path (no `..`, no
// root) whose text is UTF-8, since that text becomes a wide path on Windows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/zip.hpp"
#include "fuzz/check.hpp"

using zentik::fuzz::require;
namespace fs = std::filesystem;

namespace {

// One scratch directory for the process, gone when it exits; each input extracts into its `out`.
class Scratch {
 public:
  Scratch() {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("zentik-zip-fuzz-" + std::to_string(random()));
    fs::create_directories(root_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

void put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(i < 4 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0);
  }
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffff;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0xedb88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// A stored-only archive of the listed entries; each holds its own name as its content.
std::vector<std::uint8_t> make_archive(std::string_view list) {
  constexpr std::uint32_t kUnix = 3, kDos = 0, kUtf8Flag = 1 << 11, kDate = 0x21;
  std::vector<std::uint8_t> local, central;
  std::uint32_t count = 0;
  while (!list.empty() && count < 32) {
    const std::string_view line = list.substr(0, list.find('\n'));
    list.remove_prefix(std::min(list.size(), line.size() + 1));
    if (line.empty()) continue;
    const int kind = static_cast<unsigned char>(line[0]) % 4;
    const std::string_view name = line.substr(1);
    const std::uint32_t system = kind == 2 ? kDos : kUnix;
    const std::uint32_t mode = kind == 1 ? 0120777 : 0100644;
    const auto size = static_cast<std::uint32_t>(name.size());
    // Flags, method (stored), time, date, CRC-32, both sizes, name length, extra field length.
    const auto common = [&](std::vector<std::uint8_t>& out) {
      put(out, kind == 3 ? kUtf8Flag : 0, 2);
      put(out, 0, 2);
      put(out, 0, 2);
      put(out, kDate, 2);
      put(out, crc32(name), 4);
      put(out, size, 4);
      put(out, size, 4);
      put(out, size, 2);
      put(out, 0, 2);
    };
    put(central, 0x02014b50, 4);
    put(central, system << 8 | 20, 2);
    put(central, 20, 2);
    common(central);
    put(central, 0, 6);  // comment length, disk, internal attributes
    put(central, system == kUnix ? mode << 16 : 0, 4);
    put(central, static_cast<std::uint32_t>(local.size()), 4);
    central.insert(central.end(), name.begin(), name.end());
    put(local, 0x04034b50, 4);
    put(local, 20, 2);
    common(local);
    local.insert(local.end(), name.begin(), name.end());
    local.insert(local.end(), name.begin(), name.end());
    ++count;
  }
  std::vector<std::uint8_t> archive = std::move(local);
  const auto central_offset = static_cast<std::uint32_t>(archive.size());
  archive.insert(archive.end(), central.begin(), central.end());
  put(archive, 0x06054b50, 4);
  put(archive, 0, 4);  // disk numbers
  put(archive, count, 2);
  put(archive, count, 2);
  put(archive, static_cast<std::uint32_t>(central.size()), 4);
  put(archive, central_offset, 4);
  put(archive, 0, 2);  // comment length
  return archive;
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80       ? 1
                               : lead >> 5 == 6  ? 2
                               : lead >> 4 == 14 ? 3
                               : lead >> 3 == 30 ? 4
                                                 : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next >> 6 != 2) return false;
      code = code << 6 | (next & 0x3f);
    }
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

bool is_plain_relative(const fs::path& relative) {
  if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) return false;
  return std::ranges::none_of(
      relative, [](const fs::path& part) { return part.empty() || part == "." || part == ".."; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  const fs::path& root = scratch.root();
  const fs::path out = root / "out";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto archive =
      text.starts_with("PK") ? std::vector<std::uint8_t>(data, data + size) : make_archive(text);
  const auto files = zentik::zip::extract(archive, out);

  for (const auto& entry : fs::directory_iterator(root)) {
    require(entry.path() == out, "nothing is written beside the destination");
  }
  std::vector<fs::path> on_disk;
  if (fs::exists(out)) {
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      require(!entry.is_symlink(), "nothing extracted is a link");
      require(entry.is_regular_file() || entry.is_directory(), "only files and directories");
      if (entry.is_regular_file()) on_disk.push_back(entry.path());
    }
  }

  if (files) {
    for (const fs::path& file : *files) {
      const fs::path relative = file.lexically_relative(out);
      require(is_plain_relative(relative), "a returned file is below the destination");
      require(out / relative == file, "a returned file is the destination joined with a name");
      const std::u8string name = relative.u8string();
      require(is_utf8({reinterpret_cast<const char*>(name.data()), name.size()}),
              "a returned name is UTF-8");
    }
    auto returned = *files;
    std::ranges::sort(returned);
    std::ranges::sort(on_disk);
    require(std::ranges::adjacent_find(returned) == returned.end(), "each file is returned once");
    require(returned == on_disk, "the returned files are the files written");
  }

  fs::remove_all(out);
  return 0;
}
