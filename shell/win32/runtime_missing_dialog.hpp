// The dialog that tells the user the system web view runtime is not there, with a link to its
// download page. Blocks until the user closes it.
#pragma once

#include <windows.h>

#include <string>

namespace zentik::shell::win32 {

// The address the dialog links to: the vendor's download page of the runtime.
inline constexpr wchar_t kWebViewRuntimeDownloadUrl[] =
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

// The dialog's body; `with_link` marks the address up as a task dialog's hyperlink.
[[nodiscard]] std::wstring runtime_missing_text(bool with_link);

// `title` names the dialog (the window that could not be built). Shown without an owner so that
// it has a taskbar button of its own: no window of ours is visible yet.
void show_runtime_missing_dialog(const std::wstring& title);

}  // namespace zentik::shell::win32
