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
#include "base/windows_error_win32.hpp"
#include "desktop/opener_platform.hpp"
#include "desktop/opener_win32.hpp"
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
DWORD shell_execute(const ShellCalls& shell, const std::wstring& file,
                    const std::wstring* parameters, const wchar_t* verb, const wchar_t* klass) {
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
  return shell.execute(info);
}

// The default verb, or for a folder "explore" in the "folder" class.
DWORD open_in_shell(const ShellCalls& shell, const std::wstring& file) {
  if (is_directory(file)) return shell_execute(shell, file, nullptr, L"explore", L"folder");
  return shell_execute(shell, file, nullptr, nullptr, nullptr);
}

Result<void> as_result(DWORD code) {
  if (code != ERROR_SUCCESS) return std::unexpected(windows_error(code));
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

// Explorer on `folder` with `items` selected: the shell's answer, or why the lists could not be
// made.
Result<HRESULT> open_and_select(const ShellCalls& shell, const std::filesystem::path& folder,
                                std::span<const std::filesystem::path> items) {
  ComScope com;
  auto folder_list = item_list(folder);
  if (!folder_list) return std::unexpected(std::move(folder_list.error()));
  std::vector<ItemList> item_lists;
  std::vector<PCUITEMID_CHILD> selection;
  for (const auto& item : items) {
    auto list = item_list(item);
    if (!list) return std::unexpected(std::move(list.error()));
    selection.push_back(list->get());
    item_lists.push_back(std::move(*list));
  }
  return shell.open_folder_and_select(folder_list->get(), selection);
}

}  // namespace

const ShellCalls& system_shell() {
  static const ShellCalls calls{
      .open_folder_and_select =
          [](PCIDLIST_ABSOLUTE folder, std::span<const PCUITEMID_CHILD> items) {
            // The call only reads the array; mingw-w64 declares it without the const.
            return ::SHOpenFolderAndSelectItems(folder, static_cast<UINT>(items.size()),
                                                const_cast<PCUITEMID_CHILD*>(items.data()), 0);
          },
      .execute = [](SHELLEXECUTEINFOW& info) -> DWORD {
        if (!::ShellExecuteExW(&info)) return ::GetLastError();
        return ERROR_SUCCESS;
      },
  };
  return calls;
}

Result<void> open_default(std::string_view target, const ShellCalls& shell) {
  const std::wstring file = utf16::from_utf8(target);
  if (is_directory(file)) {
    // Explorer is asked for the folder with the folder itself as the one item to select, which
    // gives the folder's own window. One it cannot show so still opens through "explore".
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::canonical(file, ec);
    if (!ec) {
      auto shown = open_and_select(shell, folder, std::span(&folder, 1));
      if (shown && SUCCEEDED(*shown)) return {};
    }
  }
  return as_result(open_in_shell(shell, file));
}

Result<void> reveal_in_folder(const std::filesystem::path& folder,
                              std::span<const std::filesystem::path> items,
                              const ShellCalls& shell) {
  auto shown = open_and_select(shell, folder, items);
  if (!shown) return std::unexpected(std::move(shown.error()));
  if (SUCCEEDED(*shown)) return {};
  if (*shown != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    return std::unexpected(hresult_error(*shown));
  }
  return as_result(open_in_shell(shell, folder.wstring()));
}

Result<void> open_default(std::string_view target) {
  return open_default(target, system_shell());
}

Result<void> launch_program(std::string_view program, std::string_view target) {
  const std::wstring file = utf16::from_utf8(program);
  // One argument whatever the target holds: unquoted, a space or a quote in it would hand the
  // program further arguments of the target's choosing.
  const std::wstring parameters = quoted_argument(utf16::from_utf8(target));
  const DWORD code = shell_execute(system_shell(), file, &parameters, nullptr, nullptr);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return fail("unknown program " + std::string(program));
  }
  return as_result(code);
}

Result<void> reveal_in_folder(const std::filesystem::path& folder,
                              std::span<const std::filesystem::path> items) {
  return reveal_in_folder(folder, items, system_shell());
}

}  // namespace zentik::desktop::detail
