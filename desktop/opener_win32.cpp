// The opener on Windows: the shell's execute finds the user's default handler for a URL or a
// path (or starts a named program), and Explorer shows items selected.
#include <windows.h>
// After windows.h, which the shell headers build on.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/utf16_win32.hpp"
#include "desktop/opener_platform.hpp"
#include "desktop/win32/error.hpp"
#include "desktop/win32/program_path.hpp"

namespace zentik::desktop::detail {

namespace {

struct ItemListFree {
  void operator()(ITEMIDLIST* list) const { ::ILFree(list); }
};
using ItemList = std::unique_ptr<ITEMIDLIST, ItemListFree>;

// COM for the calling thread, single-threaded as the shell's folder windows need, for as long
// as this lives. A thread whose COM is already multi-threaded keeps it; the shell copes.
class ComScope {
 public:
  ComScope() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (initialised_) ::CoUninitialize();
  }

 private:
  bool initialised_;
};

bool is_directory(const std::wstring& target) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(target), ec);
}

// ERROR_SUCCESS, or the thread's last error as ShellExecuteExW left it.
DWORD shell_execute(const std::wstring& file, const std::wstring* parameters, const wchar_t* verb,
                    const wchar_t* klass) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error dialog: a failure goes back to the caller, which reports it on the standard error
  // stream, instead of a modal box that would hold the calling (window) thread until dismissed.
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.hwnd = nullptr;
  info.lpVerb = verb;
  info.lpFile = file.c_str();
  info.lpParameters = parameters != nullptr ? parameters->c_str() : nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  info.lpClass = klass;
  if (!::ShellExecuteExW(&info)) return ::GetLastError();
  return ERROR_SUCCESS;
}

Result<void> as_result(DWORD code) {
  if (code != ERROR_SUCCESS) return std::unexpected(win32::windows_error(code));
  return {};
}

// `argument` as one element of a command line, as CommandLineToArgvW and the C runtime split
// one: quoted when it holds a space, a tab or a quote, its quotes and the backslashes before
// them escaped.
std::wstring quoted_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

Result<ItemList> item_list(const std::filesystem::path& path) {
  const std::wstring text = win32::without_verbatim_prefix(path.wstring());
  ItemList list(::ILCreateFromPathW(text.c_str()));
  if (!list) {
    return fail("Failed to convert path '" + utf16::to_utf8(text) + "' to ITEMIDLIST");
  }
  return list;
}

}  // namespace

Result<void> launch_default(std::string_view target) {
  const std::wstring file = utf16::from_utf8(target);
  // A folder whose selection could not be shown still opens in Explorer.
  if (is_directory(file)) return as_result(shell_execute(file, nullptr, L"explore", L"folder"));
  return as_result(shell_execute(file, nullptr, nullptr, nullptr));
}

Result<void> launch_program(std::string_view program, std::string_view target) {
  const std::wstring file = utf16::from_utf8(program);
  // One argument whatever the target holds: unquoted, a space or a quote in it would hand the
  // program further arguments of the target's choosing.
  const std::wstring parameters = quoted_argument(utf16::from_utf8(target));
  const DWORD code = shell_execute(file, &parameters, nullptr, nullptr);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return fail("unknown program " + std::string(program));
  }
  return as_result(code);
}

Result<void> show_items(const std::filesystem::path& folder,
                        std::span<const std::filesystem::path> items) {
  ComScope com;
  auto folder_list = item_list(folder);
  if (!folder_list) return std::unexpected(std::move(folder_list.error()));
  std::vector<ItemList> item_lists;
  std::vector<LPCITEMIDLIST> selection;
  for (const auto& item : items) {
    auto list = item_list(item);
    if (!list) return std::unexpected(std::move(list.error()));
    selection.push_back(list->get());
    item_lists.push_back(std::move(*list));
  }
  const HRESULT result = ::SHOpenFolderAndSelectItems(
      folder_list->get(), static_cast<UINT>(selection.size()), selection.data(), 0);
  if (FAILED(result)) return std::unexpected(win32::hresult_error(result));
  return {};
}

}  // namespace zentik::desktop::detail
