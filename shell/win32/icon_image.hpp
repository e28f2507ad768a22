// A Windows icon from a portable RGBA picture: a 32-bit colour image with its alpha channel and
// the monochrome mask that marks the fully transparent pixels.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

#include "base/error.hpp"
#include "shell/tray.hpp"

namespace zentik::shell::win32 {

struct IconDeleter {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// `image` is checked already (detail::check_image).
[[nodiscard]] Result<IconHandle> make_icon(const Image& image);

}  // namespace zentik::shell::win32
