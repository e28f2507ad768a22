// Downloads the engine starts for pages (attachments, exports, `<a download>`): each is saved
// into the user's download folder under a name no file there has, so that a file of the user's
// is never overwritten, and never removed: the engine deletes its destination when a transfer
// fails, and the destination is always a file made for that download.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zentik::shell::gtk {

// The user's download folder (the XDG user directory), else "Downloads" in the home folder.
[[nodiscard]] std::filesystem::path download_folder();

// A file name from what the server or the page suggested: its last path element, "download"
// when that is empty or names no file ("." or "..").
[[nodiscard]] std::string safe_file_name(std::string_view suggested);

// "name (n).ext" for the n-th file of that name ("report (2).csv", "notes (1)", ".profile (1)",
// "backup (3).tar.gz").
[[nodiscard]] std::string numbered_name(std::string_view name, int n);

// Makes a new empty file in `folder` named `name`, else the first "name (n).ext" that is free;
// the file is created exclusively, so a file that was there, or one another program makes at the
// same moment, is never taken.
[[nodiscard]] Result<std::filesystem::path> claim_new_file(const std::filesystem::path& folder,
                                                           std::string_view name);

// Saves every download of `context` that way and calls `saved` (on the main thread) with each
// file once it is whole. A transfer that fails leaves nothing of its own behind.
void save_downloads(WebKitWebContext* context,
                    std::function<void(const std::filesystem::path&)> saved);

}  // namespace zentik::shell::gtk
