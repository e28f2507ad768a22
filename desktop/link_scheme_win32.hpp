// The link scheme's registration on Windows: per-user class keys under
// HKEY_CURRENT_USER\Software\Classes\<scheme>, which Windows reads (merged with the machine's
// classes as HKEY_CLASSES_ROOT) to start the program with a link of the scheme.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "desktop/link_scheme.hpp"

namespace zentik::desktop {

struct ClassesSchemeOptions {
  std::string identifier;  // the application identifier: the class is "URL:<identifier> protocol"
  // The program the link starts; by default the running program file. Asked anew at every
  // registration, so a moved program file is registered where it now is.
  std::function<Result<std::wstring>()> program_path;
};

class ClassesSchemeRegistrar final : public SchemeRegistrar {
 public:
  explicit ClassesSchemeRegistrar(ClassesSchemeOptions options);

  // The class key, its icon and its open command, for the current user only.
  [[nodiscard]] Result<void> register_scheme(std::string_view scheme) override;
  // What HKEY_CLASSES_ROOT, the merged view Windows itself reads, holds as the open command.
  [[nodiscard]] Result<bool> is_registered(std::string_view scheme) override;
  // The machine's class key (where it is there to see), then the user's.
  [[nodiscard]] Result<void> unregister(std::string_view scheme) override;

 private:
  ClassesSchemeOptions options_;
};

namespace detail {
// The running program file without a verbatim prefix, as the class keys name it.
[[nodiscard]] Result<std::wstring> scheme_program_path();
// The open command: the program quoted, then the link quoted as its only argument.
[[nodiscard]] std::wstring scheme_open_command(std::wstring_view program);
}  // namespace detail

}  // namespace zentik::desktop
