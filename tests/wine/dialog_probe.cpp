// Finds the dialog another program of the session shows (window class "#32770"), prints its
// title and the texts of its controls, one a line in UTF-8, and presses its OK button when
// asked to: a script's eyes and hand for the program's dialogs under Wine.
//
//   dialog_probe <seconds to wait for it> [--press-ok]
//
// Exit status 0 when the dialog was found (and pressed), 1 when none appeared, 2 on bad usage.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf16_win32.hpp"

namespace {

std::string window_text(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return zentik::utf16::to_utf8(text);
}

void print_line(std::string_view label, const std::string& text) {
  std::printf("%.*s: %s\n", static_cast<int>(label.size()), label.data(), text.c_str());
}

BOOL CALLBACK print_control(HWND control, LPARAM) {
  const std::string text = window_text(control);
  if (!text.empty()) print_line("text", text);
  return TRUE;
}

struct OkButton {
  HWND found = nullptr;
};

BOOL CALLBACK find_ok_button(HWND control, LPARAM data) {
  wchar_t class_name[32] = {};
  ::GetClassNameW(control, class_name, 32);
  if (::GetDlgCtrlID(control) == IDOK && std::wstring_view(class_name) == L"Button") {
    reinterpret_cast<OkButton*>(data)->found = control;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int seconds = std::atoi(argv[1]);
  const bool press = argc > 2 && std::string_view(argv[2]) == "--press-ok";

  HWND dialog = nullptr;
  for (int waited = 0; waited <= seconds * 10; ++waited) {
    dialog = ::FindWindowW(L"#32770", nullptr);
    if (dialog != nullptr && ::IsWindowVisible(dialog)) break;
    dialog = nullptr;
    ::Sleep(100);
  }
  if (dialog == nullptr) {
    std::fputs("no dialog appeared\n", stderr);
    return 1;
  }

  print_line("title", window_text(dialog));
  ::EnumChildWindows(dialog, print_control, 0);
  std::fflush(stdout);
  if (!press) return 0;

  // Pressed until the dialog is gone: one full run saw the program keep its dialog after the
  // press, so a press that changed nothing within a second is made again.
  for (int pressed = 0; pressed <= seconds; ++pressed) {
    OkButton ok;
    ::EnumChildWindows(dialog, find_ok_button, reinterpret_cast<LPARAM>(&ok));
    // The notification a click on the button sends (with no such button, the bare command).
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(ok.found));
    for (int waited = 0; waited < 10 && ::IsWindow(dialog); ++waited) ::Sleep(100);
    if (!::IsWindow(dialog)) return 0;
  }
  std::fputs("the dialog stayed after every press\n", stderr);
  return 1;
}
