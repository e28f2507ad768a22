// The opener's Windows side over the two shell calls its folder windows rest on. The program
// uses the system's; a test hands in calls that fail as the shell can, to see what follows.
#pragma once

#include <windows.h>
// After windows.h, which they build on.
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace zentik::desktop::detail {

struct ShellCalls {
  // SHOpenFolderAndSelectItems, flags 0.
  std::function<HRESULT(PCIDLIST_ABSOLUTE folder, std::span<const PCUITEMID_CHILD> items)>
      open_folder_and_select;
  // ShellExecuteExW: ERROR_SUCCESS, or the calling thread's last error as the call left it.
  std::function<DWORD(SHELLEXECUTEINFOW& info)> execute;
};

[[nodiscard]] const ShellCalls& system_shell();

// With the default handler: an existing folder shown by Explorer as itself (the folder its own
// selection), otherwise, or when that fails, the shell's execute ("explore" for a folder).
[[nodiscard]] Result<void> open_default(std::string_view target, const ShellCalls& shell);
// Explorer on `folder` with `items` selected; when the shell answers "file not found", the
// folder is opened instead.
[[nodiscard]] Result<void> reveal_in_folder(const std::filesystem::path& folder,
                                            std::span<const std::filesystem::path> items,
                                            const ShellCalls& shell);

}  // namespace zentik::desktop::detail
