/*
 * Asks Windows for the message of an error code, converts it to UTF-8 and trims its end, falling
 * back to the number.
 */
#include "base/system_error_win32.hpp"

#include <windows.h>

#include "base/utf16_win32.hpp"

namespace zentik {

std::string windows_error_text(std::uint32_t code) {
  wchar_t* text = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a buffer pointer in text, hence the cast;
  // LocalFree must release it.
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

}  // namespace zentik
