// The SDK's loader, `WebView2Loader.dll`, shipped beside the program. It finds the installed
// Edge WebView2 runtime and starts a web view environment from it.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <string>

#include "base/error.hpp"

namespace zentik::shell::win32 {

// Starts creating an environment whose profile lives in `user_data_folder`; `completed` hears
// the outcome later, from the thread's message loop. An error returned here means nothing was
// started (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): no runtime is installed).
using EnvironmentStarter =
    std::function<HRESULT(const std::wstring& user_data_folder,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed)>;

inline constexpr wchar_t kWebView2LoaderName[] = L"WebView2Loader.dll";

// Loads the loader from the program's own folder (never from the search path, where another
// file of that name could stand) and looks up its entry point.
[[nodiscard]] Result<EnvironmentStarter> load_webview2_loader();

}  // namespace zentik::shell::win32
