/*
 * Finds the folder of the running program, loads the SDK's loader from there and wraps its entry
 * point as an EnvironmentStarter. Each step that fails ends the load with the system's words for
 * the error.
 */
#include "shell/win32/webview2_loader.hpp"

#include <filesystem>
#include <vector>

#include "base/utf16_win32.hpp"
#include "shell/win32/webview2_support.hpp"

namespace zentik::shell::win32 {

namespace {

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed);

Result<std::filesystem::path> program_folder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  // A path that does not fit is cut off and the returned length equals the buffer's size, so only
  // a smaller length proves the path complete. Otherwise the buffer doubles, from 260 to 520
  // characters and so on, and the call is repeated.
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::unexpected(
          hresult_error("cannot find the program's folder", HRESULT_FROM_WIN32(::GetLastError())));
    }
    if (length < buffer.size()) {
      return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

Result<EnvironmentStarter> load_webview2_loader() {
  auto folder = program_folder();
  if (!folder) return std::unexpected(folder.error());
  const std::filesystem::path path = *folder / kWebView2LoaderName;
  // Loaded once for the process's life: the environments it starts keep calling into it.
  HMODULE loader = ::LoadLibraryW(path.c_str());
  if (loader == nullptr) {
    return std::unexpected(hresult_error("cannot load " + utf16::to_utf8(path.wstring()),
                                         HRESULT_FROM_WIN32(::GetLastError())));
  }
  // Nothing checks this cast: CreateEnvironmentFn has to match the export's parameters and calling
  // convention exactly.
  auto create = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
      ::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) {
    return std::unexpected(hresult_error(
        utf16::to_utf8(path.wstring()) + " has no CreateCoreWebView2EnvironmentWithOptions",
        HRESULT_FROM_WIN32(::GetLastError())));
  }
  return EnvironmentStarter(
      [create](const std::wstring& user_data_folder,
               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
        // The first null selects the installed runtime instead of a fixed browser folder, the
        // second the default options.
        return create(nullptr, user_data_folder.c_str(), nullptr, completed);
      });
}

}  // namespace zentik::shell::win32
