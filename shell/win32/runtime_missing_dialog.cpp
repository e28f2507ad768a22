#include "shell/win32/runtime_missing_dialog.hpp"

#include <commctrl.h>
#include <shellapi.h>

#include <string_view>

namespace zentik::shell::win32 {

namespace {

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// The task dialog lives in version 6 of the common controls, which only a process with the
// common-controls manifest gets; looked up at run time so that a process without it still starts
// and falls back to a message box.
TaskDialogIndirectFn find_task_dialog() {
  HMODULE controls = ::GetModuleHandleW(L"comctl32.dll");
  if (controls == nullptr) controls = ::LoadLibraryW(L"comctl32.dll");
  if (controls == nullptr) return nullptr;
  return reinterpret_cast<TaskDialogIndirectFn>(
      reinterpret_cast<void*>(::GetProcAddress(controls, "TaskDialogIndirect")));
}

HRESULT CALLBACK on_dialog_notification(HWND dialog, UINT notification, WPARAM, LPARAM lparam,
                                        LONG_PTR) {
  if (notification != TDN_HYPERLINK_CLICKED) return S_OK;
  // The text is ours and holds one link; anything else a link could carry is not opened.
  const wchar_t* href = reinterpret_cast<const wchar_t*>(lparam);
  if (href != nullptr && std::wstring_view(href) == kWebViewRuntimeDownloadUrl) {
    ::ShellExecuteW(dialog, L"open", href, nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

std::wstring runtime_missing_text(bool with_link) {
  const std::wstring address = kWebViewRuntimeDownloadUrl;
  std::wstring text =
      L"The WebView2 Runtime could not be found. Make sure it is installed, or download it "
      L"from ";
  text += with_link ? L"<a href=\"" + address + L"\">" + address + L"</a>" : address;
  text +=
      L".\n\nThe runtime may be installed for another user account but not be available for "
      L"this one.";
  return text;
}

void show_runtime_missing_dialog(const std::wstring& title) {
  const std::wstring text = runtime_missing_text(true);
  if (TaskDialogIndirectFn task_dialog = find_task_dialog()) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.dwFlags = TDF_ENABLE_HYPERLINKS;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = text.c_str();
    config.pfCallback = on_dialog_notification;
    int button = 0;
    if (SUCCEEDED(task_dialog(&config, &button, nullptr, nullptr))) return;
  }
  // No task dialog: the same words, with the address as plain text.
  ::MessageBoxW(nullptr, runtime_missing_text(false).c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace zentik::shell::win32
