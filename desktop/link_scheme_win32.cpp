#include "desktop/link_scheme_win32.hpp"

#include <windows.h>

#include <utility>

#include "base/utf16_win32.hpp"
#include "base/windows_error_win32.hpp"
#include "desktop/win32/program_path.hpp"
#include "desktop/win32/registry.hpp"

namespace zentik::desktop {

namespace {

namespace w = win32;

// Relative to a root, so it serves the user's and the machine's hive alike. HKEY_CLASSES_ROOT is
// already the classes view, which is why is_registered leaves this prefix out.
std::wstring class_key(std::string_view scheme) {
  return L"Software\\Classes\\" + utf16::from_utf8(scheme);
}

std::unexpected<Error> key_failure(LSTATUS status, HKEY root, std::wstring_view path) {
  return std::unexpected(windows_error(status, w::key_name(root, path)));
}

// Creates the key where needed. An empty `name_or_default` selects the key's unnamed default
// value, which the registry addresses by a null name.
Result<void> write_default(std::wstring_view path, std::wstring_view name_or_default,
                           std::wstring_view text) {
  auto key = w::create_key(w::system_registry(), HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE);
  if (!key) return key_failure(key.error(), HKEY_CURRENT_USER, path);
  const std::wstring name(name_or_default);
  if (const LSTATUS status = w::write_text(key->get(), name.empty() ? nullptr : name.c_str(), text);
      status != ERROR_SUCCESS) {
    return key_failure(status, HKEY_CURRENT_USER, path);
  }
  return {};
}

// Deletes the class key under `root` if it can be seen there.
Result<void> delete_class(HKEY root, const std::wstring& path) {
  if (!w::open_key(w::system_registry(), root, path, KEY_READ)) return {};
  // Takes the subkeys along; a registered class has DefaultIcon and shell\open\command below it.
  if (const LSTATUS status = ::RegDeleteTreeW(root, path.c_str()); status != ERROR_SUCCESS) {
    return key_failure(status, root, path);
  }
  return {};
}

}  // namespace

namespace detail {

Result<std::wstring> scheme_program_path() {
  auto path = w::running_program_path();
  if (!path) return std::unexpected(std::move(path.error()));
  return w::without_verbatim_prefix(*path);
}

// For C:\A B\z.exe this gives "C:\A B\z.exe" "%1". Windows puts the link in place of %1.
std::wstring scheme_open_command(std::wstring_view program) {
  return L"\"" + std::wstring(program) + L"\" \"%1\"";
}

}  // namespace detail

std::unique_ptr<SchemeRegistrar> make_user_scheme_registrar(std::string_view /*product_name*/,
                                                            std::string_view identifier) {
  return std::make_unique<ClassesSchemeRegistrar>(ClassesSchemeOptions{
      .identifier = std::string(identifier), .program_path = detail::scheme_program_path});
}

ClassesSchemeRegistrar::ClassesSchemeRegistrar(ClassesSchemeOptions options)
    : options_(std::move(options)) {}

Result<void> ClassesSchemeRegistrar::register_scheme(std::string_view scheme) {
  // Asked before the first write, so a failure here leaves the registry as it was.
  auto program = options_.program_path();
  if (!program) return std::unexpected(std::move(program.error()));

  const std::wstring root = class_key(scheme);
  const std::wstring description = L"URL:" + utf16::from_utf8(options_.identifier) + L" protocol";
  if (auto written = write_default(root, {}, description); !written) return written;
  // Windows recognises a class as a link scheme by the presence of this value; its text can stay
  // empty.
  if (auto written = write_default(root, L"URL Protocol", L""); !written) return written;
  if (auto written = write_default(root + L"\\DefaultIcon", {}, *program + L",0"); !written) {
    return written;
  }
  // Written last: is_registered looks at this command alone, so the other values are in place
  // before it can match.
  return write_default(root + L"\\shell\\open\\command", {}, detail::scheme_open_command(*program));
}

Result<bool> ClassesSchemeRegistrar::is_registered(std::string_view scheme) {
  const std::wstring path = utf16::from_utf8(scheme) + L"\\shell\\open\\command";
  auto key = w::open_key(w::system_registry(), HKEY_CLASSES_ROOT, path, KEY_READ);
  if (!key) return false;
  auto command = w::read_text(key->get(), nullptr);
  if (!command) return key_failure(command.error(), HKEY_CLASSES_ROOT, path);
  auto program = options_.program_path();
  if (!program) return std::unexpected(std::move(program.error()));
  // An exact comparison: a command for another program, or for this one at an earlier path, gives
  // false.
  return *command == detail::scheme_open_command(*program);
}

Result<void> ClassesSchemeRegistrar::unregister(std::string_view scheme) {
  const std::wstring path = class_key(scheme);
  if (auto deleted = delete_class(HKEY_LOCAL_MACHINE, path); !deleted) return deleted;
  return delete_class(HKEY_CURRENT_USER, path);
}

}  // namespace zentik::desktop
