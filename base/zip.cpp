/*
 * Unpacks a ZIP archive held in memory into one directory, in two passes over its entries. The
 * first reads names and attributes and builds a list of targets without touching the disk; the
 * second creates directories and copies data in archive order. A bad name or a symbolic link thus
 * ends the work before the destination is even created. Owning pointers hold the libzip handles,
 * and their scopes nest so that an entry closes before its archive.
 */
#include "base/zip.hpp"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zentik::zip {
namespace {

namespace fs = std::filesystem;

struct ArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDiscard>;

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Source = std::unique_ptr<zip_source_t, SourceFree>;

struct EntryClose {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryClose>;

// Releases what the error holds but not the zip_error_t itself, which lives on the stack in
// extract(); the default deleter would call delete on it.
struct ErrorFini {
  void operator()(zip_error_t* error) const { zip_error_fini(error); }
};

constexpr std::uint32_t kUnixFileType = 0170000;
constexpr std::uint32_t kUnixSymlink = 0120000;

struct Planned {
  std::string name;
  fs::path target;
  bool directory = false;
  zip_uint64_t index = 0;
};

Error refuse(std::string_view name, std::string_view reason) {
  return Error{"refusing ZIP entry `" + std::string(name) + "`: " + std::string(reason)};
}

// A path built from char8_t text is taken as UTF-8 on every platform, while char text would go
// through the native narrow encoding on Windows.
fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Unicode's table of well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
// libzip only checks the shape of a sequence, so an overlong "\xC0\xAE" passes there, and a
// lenient decoder of the name would turn it into a dot.
bool is_utf8(std::string_view text) {
  const auto byte = [text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = byte(i);
    std::size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // The second byte settles the special cases: after 0xE0 it starts at 0xA0 to shut out
      // overlong forms, and after 0xED it stops at 0x9F, because 0xED 0xA0 would begin a
      // surrogate.
      low = lead == 0xE0 ? 0xA0 : low;
      high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      low = lead == 0xF0 ? 0x90 : low;
      high = lead == 0xF4 ? 0x8F : high;
    } else if (lead >= 0x80) {
      return false;
    }
    if (length > 1) {
      // The length test comes first, so neither this line nor the loop below reads past the end of
      // a truncated sequence.
      if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) return false;
      for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return false;
      }
    }
    i += length;
  }
  return true;
}

// Maps an entry name to a path below the destination, or says why it may not have one. The
// checks hold for both platforms the program runs on, since an archive does not say where it
// will be unpacked.
Result<fs::path> relative_path(std::string_view name) {
  if (name.empty()) return std::unexpected(refuse(name, "the name is empty"));
  // The name becomes a wide path on Windows, where bytes that are not UTF-8 cannot be converted.
  if (!is_utf8(name)) return std::unexpected(refuse(name, "the name is not UTF-8"));
  if (name.front() == '/' || name.front() == '\\') {
    return std::unexpected(refuse(name, "the name is an absolute path"));
  }
  // A colon makes "C:x" drive-relative and "x:y" an alternate data stream on Windows.
  if (name.find(':') != std::string_view::npos) {
    return std::unexpected(refuse(name, "the name holds a drive letter or a colon"));
  }
  fs::path relative;
  std::size_t start = 0;
  // For "a/b/" the parts are "a", "b" and an empty one that is skipped, giving "a/b"; start then
  // becomes 5, past the size of 4, and the loop ends.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::unexpected(refuse(name, "the name climbs out with `..`"));
    // Windows drops trailing dots and spaces, so ".. " or "..." would not be written as named.
    if (part.back() == '.' || part.back() == ' ') {
      return std::unexpected(refuse(name, "a part of the name ends in a dot or a space"));
    }
    relative /= utf8_path(part);
  }
  // Names such as "." or "./" have only skipped parts; joined to the destination, the empty path
  // would name the destination itself.
  if (relative.empty()) return std::unexpected(refuse(name, "the name is empty"));
  return relative;
}

bool is_symlink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  // Unix archivers keep the mode in the upper 16 bits: 0xA1FF0000 shifts down to 0120777, and the
  // mask leaves 0120000, a symbolic link.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixFileType) == kUnixSymlink;
}

Result<std::vector<Planned>> plan(zip_t* archive, const fs::path& destination) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::vector<Planned> planned;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (raw == nullptr) return fail("invalid ZIP archive: " + std::string(zip_strerror(archive)));
    const std::string name = raw;
    auto relative = relative_path(name);
    if (!relative) return std::unexpected(relative.error());
    if (is_symlink(archive, index)) {
      return std::unexpected(refuse(name, "symbolic links are not extracted"));
    }
    // The relative path has lost any trailing separator, so the archived name decides.
    // relative_path() has already refused an empty name, which keeps back() valid.
    const bool directory = name.back() == '/' || name.back() == '\\';
    planned.push_back({name, destination / *relative, directory, index});
  }
  return planned;
}

Result<void> prepare_destination(const fs::path& destination) {
  std::error_code error;
  const auto status = fs::symlink_status(destination, error);
  // A missing path is recognised by its type before error is looked at, since the lookup may
  // report it as an error too.
  if (status.type() == fs::file_type::not_found) {
    if (fs::create_directories(destination, error); error) {
      return fail("could not create `" + destination.string() + "`: " + error.message());
    }
    return {};
  }
  // Anything already there, a planted link above all, could redirect what is written.
  if (error || status.type() != fs::file_type::directory || !fs::is_empty(destination, error) ||
      error) {
    return fail("the extraction directory `" + destination.string() +
                "` is not an empty directory");
  }
  return {};
}

Result<void> write_entry(zip_t* archive, const Planned& entry) {
  std::error_code error;
  // The destination started out empty, so an existing target came from an earlier entry. libzip
  // sees "a/b" and "a//b" as different names, though both map to the same path.
  if (fs::exists(fs::symlink_status(entry.target, error))) {
    return fail("ZIP entry `" + entry.name + "` appears twice");
  }
  // create_directories also returns false for a directory that already exists, so only error tells
  // a failure.
  if (fs::create_directories(entry.target.parent_path(), error); error) {
    return fail("could not create `" + entry.target.parent_path().string() +
                "`: " + error.message());
  }
  // Opened before the output, so an entry that cannot be opened leaves no empty file behind.
  Entry source(zip_fopen_index(archive, entry.index, 0));
  if (!source) {
    return fail("could not read ZIP entry `" + entry.name + "`: " + zip_strerror(archive));
  }
  std::ofstream out(entry.target, std::ios::binary | std::ios::trunc);
  if (!out) return fail("could not create `" + entry.target.string() + "`");

  std::vector<char> buffer(64 * 1024);
  for (;;) {
    // Reads until 0 rather than for a stated size: libzip compares the checksum at the end of the
    // data, and a mismatch arrives here as a negative count.
    const zip_int64_t n = zip_fread(source.get(), buffer.data(), buffer.size());
    if (n < 0) {
      return fail("could not read ZIP entry `" + entry.name +
                  "`: " + zip_file_strerror(source.get()));
    }
    if (n == 0) break;
    if (!out.write(buffer.data(), static_cast<std::streamsize>(n))) {
      return fail("could not write `" + entry.target.string() + "`");
    }
  }
  // Buffered bytes may be written only on close, so a full disk can first show up here; the
  // destructor would swallow that error.
  out.close();
  if (!out) return fail("could not write `" + entry.target.string() + "`");
  return {};
}

Result<std::vector<fs::path>> extract_from(zip_t* archive, const fs::path& destination) {
  auto planned = plan(archive, destination);
  if (!planned) return std::unexpected(planned.error());
  if (auto ready = prepare_destination(destination); !ready) return std::unexpected(ready.error());

  std::vector<fs::path> files;
  for (const auto& entry : *planned) {
    if (entry.directory) {
      std::error_code error;
      if (fs::create_directories(entry.target, error); error) {
        return fail("could not create `" + entry.target.string() + "`: " + error.message());
      }
      continue;
    }
    if (auto written = write_entry(archive, entry); !written) {
      return std::unexpected(written.error());
    }
    files.push_back(entry.target);
  }
  return files;
}

}  // namespace

Result<std::vector<fs::path>> extract(std::span<const std::uint8_t> bytes,
                                      const fs::path& destination) {
  // libzip would take no bytes for a new, empty archive; as a package they are simply not one.
  if (bytes.empty()) return fail("invalid ZIP archive: there are no bytes");
  zip_error_t error;
  zip_error_init(&error);
  const std::unique_ptr<zip_error_t, ErrorFini> error_guard(&error);

  // The 0 tells libzip not to free the buffer. It reads the caller's bytes in place, so they must
  // stay valid until the archive is closed on return.
  Source source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error));
  if (!source) return fail("invalid ZIP archive: " + std::string(zip_error_strerror(&error)));
  // On success the archive takes over the source, which must then be released from its pointer or
  // it would be freed twice; on failure it stays ours and the pointer frees it.
  Archive archive(zip_open_from_source(source.get(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive && zip_error_code_zip(&error) == ZIP_ER_EXISTS) {
    return fail("invalid ZIP archive: two entries have the same name");
  }
  if (!archive) return fail("invalid ZIP archive: " + std::string(zip_error_strerror(&error)));
  (void)source.release();  // the archive owns the source now
  return extract_from(archive.get(), destination);
}

Result<std::vector<fs::path>> extract_file(const fs::path& archive, const fs::path& destination) {
  std::ifstream in(archive, std::ios::binary | std::ios::ate);
  if (!in) return fail("could not open `" + archive.string() + "`");
  const std::streamoff size = in.tellg();
  if (size < 0) return fail("could not read `" + archive.string() + "`");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  // Fails if the file yields fewer bytes than the size taken above, as when it was cut short
  // meanwhile. An empty file passes here with zero bytes and is refused by extract().
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    return fail("could not read `" + archive.string() + "`");
  }
  return extract(bytes, destination);
}

}  // namespace zentik::zip
