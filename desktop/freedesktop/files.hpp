// File operations for the entries we keep in the user's and the machine's folders, with the
// system's error number kept, since lack of permission decides where an entry goes.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zentik::desktop::freedesktop {

struct FileError {
  int code = 0;         // errno
  std::string message;  // "could not write /etc/xdg/autostart/Zentik.desktop: Permission denied"

  // EACCES, EPERM or EROFS: the place exists but is not ours to change.
  [[nodiscard]] bool access_denied() const;
  [[nodiscard]] Error to_error() const { return Error{message}; }
};

template <class T>
using FileResult = std::expected<T, FileError>;

// nullopt when the file (or a folder on its way) does not exist.
[[nodiscard]] FileResult<std::optional<std::string>> read_file_if_present(
    const std::filesystem::path& file);

// Replaces the file whole: the text goes to a new file beside it, flushed, then renamed over
// it, so that a reader or a crash sees the old text or the new, never a part. An existing file
// keeps its permission bits, a new one gets `mode`; a symbolic link keeps pointing where it did
// and its target is replaced. Creates missing folders on the way.
[[nodiscard]] FileResult<void> replace_file(const std::filesystem::path& file,
                                            std::string_view contents, unsigned mode = 0644);

// Success when the file is gone, also when it was never there.
[[nodiscard]] FileResult<void> remove_file(const std::filesystem::path& file);

}  // namespace zentik::desktop::freedesktop
