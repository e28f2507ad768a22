// A script's eyes on the setup program and the programs it starts, under Wine.
//
//   setup_probe watch [--hold <file>] <seconds> <program> [<argument>...]
//     Starts the program, with this probe's standard handles as its own, and follows it and
//     every process it starts, and theirs, through the debugging interface, so that nothing is
//     missed however short-lived. One line per event, in the order they happen, fields separated
//     by tabs, the first the system's milliseconds-since-start clock (the same for every process):
//       <ms> start <n> <image path> <command line>     (n counts the processes from 1)
//       <ms> exit <n> <exit code>
//       <ms> window <n> <title> <texts of its controls, joined by " | ">   (each time they change)
//       <ms> dialog <n> <title> <texts of its controls, joined by " | ">
//     A dialog shown by a process whose file is zentik.exe is printed when it shows and its OK
//     button pressed (with --hold, once <file> exists): under Wine that dialog tells that the web
//     view runtime is missing, and would otherwise wait for a person. The other processes' dialogs
//     (the setup program's window) are printed as "window" and left alone. Wine's own programs
//     (from the Windows folder) are reported started and then let go. Ends with status 0 when every
//     other process has ended, 1 when <seconds> passed first.
//   setup_probe version <file>
//     The version block of a program file: "numbers a.b.c.d" and "text <ProductVersion>".
//   setup_probe value <key> [<name>]
//     A registry value of HKCU\... or HKLM\... (no name: the key's default value): "value <data>"
//     (a string as it is, a DWORD in decimal), or "missing" when the key or the value is not
//     there. Either answer is a line; no line at all means the probe did not run.
//   setup_probe hold <file> <until>
//     Opens <file> for reading and shares it for reading only, as a scanner or a backup tool
//     may: nobody may write, remove or rename it meanwhile. Prints "held" once it has it, and
//     lets go (status 0) when <until> exists; status 1 when it cannot open the file.
#include <windows.h>
// after windows.h
#include <shellapi.h>
#include <winternl.h>
// the C runtime's _setmode
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf16_win32.hpp"

namespace {

using zentik::utf16::to_utf8;

std::string quote(std::wstring_view argument) {
  std::wstring quoted;
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) {
    quoted = argument;
  } else {
    quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
      backslashes = 0;
      quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
  }
  return to_utf8(quoted);
}

bool read_memory(HANDLE process, const void* address, void* out, std::size_t size) {
  SIZE_T read = 0;
  return ::ReadProcessMemory(process, address, out, size, &read) && read == size;
}

std::wstring read_string(HANDLE process, const UNICODE_STRING& text) {
  std::wstring out(text.Length / sizeof(wchar_t), L'\0');
  if (!out.empty() && !read_memory(process, text.Buffer, out.data(), text.Length)) return L"?";
  return out;
}

// The image path and command line from the new process's own parameter block.
struct Started {
  std::wstring image;
  std::wstring command_line;
};

Started read_start(HANDLE process) {
  using QueryInformation = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<QueryInformation>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic{};
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (query == nullptr ||
      query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0 ||
      !read_memory(process, basic.PebBaseAddress, &peb, sizeof peb) ||
      !read_memory(process, peb.ProcessParameters, &parameters, sizeof parameters)) {
    return {L"?", L"?"};
  }
  return {read_string(process, parameters.ImagePathName),
          read_string(process, parameters.CommandLine)};
}

void print(const std::string& line) {
  std::printf("%llu\t%s\n", static_cast<unsigned long long>(::GetTickCount64()), line.c_str());
  std::fflush(stdout);
}

std::string window_text(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return to_utf8(text);
}

struct Process {
  int number = 0;
  bool is_program = false;  // zentik.exe
};

struct DialogScan {
  const std::map<DWORD, Process>* live;
  std::map<HWND, std::string>* shown;  // what was printed of each window
  std::set<HWND>* pressed;
  bool may_press;
};

BOOL CALLBACK collect_text(HWND control, LPARAM data) {
  auto& texts = *reinterpret_cast<std::string*>(data);
  if (!::IsWindowVisible(control)) return TRUE;
  auto text = window_text(control);
  // One line per event: a text's own line breaks become spaces.
  std::erase(text, '\r');
  std::ranges::replace(text, '\n', ' ');
  if (!text.empty()) {
    if (!texts.empty()) texts += " | ";
    texts += text;
  }
  return TRUE;
}

BOOL CALLBACK scan_dialog(HWND window, LPARAM data) {
  auto& scan = *reinterpret_cast<DialogScan*>(data);
  wchar_t class_name[16] = {};
  ::GetClassNameW(window, class_name, 16);
  if (std::wstring_view(class_name) != L"#32770" || !::IsWindowVisible(window)) return TRUE;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  const auto process = scan.live->find(pid);
  if (process == scan.live->end() || scan.pressed->contains(window)) return TRUE;
  std::string texts;
  ::EnumChildWindows(window, collect_text, reinterpret_cast<LPARAM>(&texts));
  const std::string what =
      std::to_string(process->second.number) + "\t" + window_text(window) + "\t" + texts;
  if (!process->second.is_program) {
    if (auto& shown = (*scan.shown)[window]; shown != what) {
      shown = what;
      print("window\t" + what);
    }
    return TRUE;
  }
  // Told as soon as it shows, so that a script can wait for it while it is held.
  if (auto& shown = (*scan.shown)[window]; shown.empty()) {
    shown = what;
    print("dialog\t" + what);
  }
  if (!scan.may_press) return TRUE;
  scan.pressed->insert(window);
  ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(window, IDOK)));
  return TRUE;
}

bool is_program(const std::wstring& image) {
  const auto slash = image.find_last_of(L"\\/");
  const std::wstring name = image.substr(slash == std::wstring::npos ? 0 : slash + 1);
  return ::CompareStringOrdinal(name.c_str(), -1, L"zentik.exe", -1, TRUE) == CSTR_EQUAL;
}

// The probe's own standard handle, as one the program inherits.
HANDLE inheritable(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

bool is_system_program(const std::wstring& image) {
  wchar_t windows[MAX_PATH] = {};
  const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
  return length > 0 && length < MAX_PATH && image.size() > length &&
         (image[length] == L'\\' || image[length] == L'/') &&
         ::CompareStringOrdinal(image.c_str(), static_cast<int>(length), windows,
                                static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

int watch(const std::wstring& hold, int seconds, const std::vector<std::wstring>& command) {
  std::string line;
  for (const auto& argument : command) {
    if (!line.empty()) line += ' ';
    line += quote(argument);
  }
  std::wstring command_line = zentik::utf16::from_utf8(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(STD_INPUT_HANDLE);
  startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
  startup.hStdError = inheritable(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, DEBUG_PROCESS,
                        nullptr, nullptr, &startup, &info)) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", line.c_str(), ::GetLastError());
    return 2;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  // Should this probe end early, the programs go on as if nothing watched them.
  ::DebugSetProcessKillOnExit(FALSE);

  std::map<DWORD, Process> live;
  std::map<HWND, std::string> shown;
  std::set<HWND> pressed;
  int started = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (started == 0 || !live.empty()) {
    if (std::chrono::steady_clock::now() > deadline) {
      print("timeout");
      for (const auto& [pid, process] : live) ::DebugActiveProcessStop(pid);
      return 1;
    }
    DEBUG_EVENT event{};
    if (!::WaitForDebugEvent(&event, 100)) {
      DialogScan scan{
          &live, &shown, &pressed,
          hold.empty() || ::GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES};
      ::EnumWindows(scan_dialog, reinterpret_cast<LPARAM>(&scan));
      continue;
    }
    DWORD answer = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT: {
        const auto& created = event.u.CreateProcessInfo;
        const Started start = read_start(created.hProcess);
        if (created.hFile != nullptr) ::CloseHandle(created.hFile);
        auto& process = live[event.dwProcessId];
        process.number = ++started;
        process.is_program = is_program(start.image);
        print("start\t" + std::to_string(process.number) + "\t" + to_utf8(start.image) + "\t" +
              to_utf8(start.command_line));
        // Wine's own programs (its desktop process, say) may outlive everything watched: they
        // are reported, then let go.
        if (is_system_program(start.image)) {
          live.erase(event.dwProcessId);
          ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
          ::DebugActiveProcessStop(event.dwProcessId);
          continue;
        }
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT: {
        // A process that failed while it was still loading was never reported started: "?".
        const auto process = live.find(event.dwProcessId);
        print("exit\t" +
              (process == live.end() ? std::string("?") : std::to_string(process->second.number)) +
              "\t" + std::to_string(event.u.ExitProcess.dwExitCode));
        if (process != live.end()) live.erase(process);
        break;
      }
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) ::CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
        // The loader's breakpoint in each new process, and the notices meant for debuggers, are
        // ours to pass over; every other exception goes to the process's own handlers.
        if (code != EXCEPTION_BREAKPOINT && code != 0x406D1388 /* thread name */ &&
            code != DBG_PRINTEXCEPTION_C && code != 0x4001000A /* wide debug string */) {
          answer = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      }
      default:
        break;
    }
    ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
  }
  return 0;
}

int version(const std::wstring& file) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
  std::vector<std::uint8_t> block(size);
  if (size == 0 || !::GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
    std::fprintf(stderr, "no version block: error %lu\n", ::GetLastError());
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    std::printf("numbers %u.%u.%u.%u\n", unsigned{HIWORD(fixed->dwProductVersionMS)},
                unsigned{LOWORD(fixed->dwProductVersionMS)},
                unsigned{HIWORD(fixed->dwProductVersionLS)},
                unsigned{LOWORD(fixed->dwProductVersionLS)});
  }
  wchar_t* text = nullptr;
  if (::VerQueryValueW(block.data(), L"\\StringFileInfo\\000004b0\\ProductVersion",
                       reinterpret_cast<void**>(&text), &length)) {
    std::printf("text %s\n", to_utf8(std::wstring(text, length > 0 ? length - 1 : 0)).c_str());
  }
  return 0;
}

int value(std::wstring_view key, const wchar_t* name) {
  const bool machine = key.starts_with(L"HKLM\\");
  if (!machine && !key.starts_with(L"HKCU\\")) return 2;
  const std::wstring path(key.substr(5));
  DWORD type = 0;
  DWORD size = 0;
  const HKEY root = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  LSTATUS status = ::RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type,
                                  nullptr, &size);
  std::vector<std::uint8_t> data(size);
  if (status == ERROR_SUCCESS) {
    status = ::RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type,
                            data.data(), &size);
  }
  if (status == ERROR_FILE_NOT_FOUND) {
    std::puts("missing");
    return 0;
  }
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot read the value: error %ld\n", static_cast<long>(status));
    return 1;
  }
  if (type == REG_DWORD) {
    DWORD number = 0;
    std::memcpy(&number, data.data(), sizeof number);
    std::printf("value %lu\n", static_cast<unsigned long>(number));
  } else {
    const auto* text = reinterpret_cast<const wchar_t*>(data.data());
    std::printf("value %s\n", to_utf8(std::wstring(text, ::wcsnlen(text, size / 2))).c_str());
  }
  return 0;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};

int hold(const std::wstring& file, const std::wstring& until) {
  const HANDLE opened = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open %s: error %lu\n", to_utf8(file).c_str(), ::GetLastError());
    return 1;
  }
  const std::unique_ptr<void, HandleCloser> handle(opened);
  std::puts("held");
  std::fflush(stdout);
  while (::GetFileAttributesW(until.c_str()) == INVALID_FILE_ATTRIBUTES) ::Sleep(50);
  return 0;
}

}  // namespace

int main() {
  // Lines end in a bare line feed, as the scripts reading them expect.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  const std::wstring_view command = argc > 1 ? argv[1] : L"";
  if (command == L"watch") {
    int at = 2;
    std::wstring hold;
    if (at + 1 < argc && std::wstring_view(argv[at]) == L"--hold") {
      hold = argv[at + 1];
      at += 2;
    }
    if (at + 1 < argc) {
      return watch(hold, std::wcstol(argv[at], nullptr, 10),
                   std::vector<std::wstring>(argv + at + 1, argv + argc));
    }
  }
  if (command == L"version" && argc == 3) return version(argv[2]);
  if (command == L"hold" && argc == 4) return hold(argv[2], argv[3]);
  if (command == L"value" && (argc == 3 || argc == 4)) {
    return value(argv[2], argc == 4 ? argv[3] : nullptr);
  }
  std::fputs(
      "usage: setup_probe watch [--hold <file>] <seconds> <program> [<argument>...]\n"
      "       setup_probe version <file>\n"
      "       setup_probe value <key> [<name>]\n"
      "       setup_probe hold <file> <until>\n",
      stderr);
  return 2;
}
