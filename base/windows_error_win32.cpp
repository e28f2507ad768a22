/*
 * Builds error text in one chain: a Win32 code becomes an HRESULT, its system description is
 * fetched and trimmed, then the hex code and any context are added.
 */
#include "base/windows_error_win32.hpp"

#include <cstdio>

#include "base/utf16_win32.hpp"

namespace zentik {

std::string windows_error_text(std::uint32_t code) {
  wchar_t* text = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  // No insert arguments are passed, so placeholders must stay unexpanded. The system allocates the
  // buffer and stores its address in text, hence the cast and the later LocalFree.
  const DWORD length =
      ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) message = utf16::to_utf8({text, length});
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "system error " + std::to_string(code);
  return message;
}

Error hresult_error(HRESULT code, std::string_view context) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  std::string message = windows_error_text(static_cast<std::uint32_t>(code)) + " (" + hex + ")";
  if (context.empty()) return Error{std::move(message)};
  return Error{std::string(context) + ": " + message};
}

Error windows_error(DWORD code, std::string_view context) {
  // Code 5 becomes 0x80070005; zero or a value already negative as an HRESULT passes through
  // unchanged.
  return hresult_error(HRESULT_FROM_WIN32(code), context);
}

}  // namespace zentik
