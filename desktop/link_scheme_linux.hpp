// The link scheme's registration on freedesktop.org desktops, the counterpart of the per-user
// class keys: a desktop entry "<scheme>.desktop" that starts the program with the link, made the
// scheme's default handler in the user's mimeapps.list. Launchers (GIO, xdg-open) read both.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "desktop/link_scheme.hpp"

namespace zentik::desktop {

struct XdgSchemePlaces {
  std::filesystem::path applications;   // $XDG_DATA_HOME/applications: the desktop entry
  std::filesystem::path mimeapps_list;  // $XDG_CONFIG_HOME/mimeapps.list: the default handler
};

// The current user's places, from the environment.
[[nodiscard]] Result<XdgSchemePlaces> user_scheme_places();

struct XdgSchemeOptions {
  std::string app_name;  // the entry's Name
  // The program the entry starts; by default $APPIMAGE or the running executable. Asked anew
  // at every registration, so a moved program file is registered where it now is.
  std::function<Result<std::string>()> program_path;
  // Runs update-desktop-database on the folder after a change, where it is installed. Menus
  // and older launchers read its cache; GIO and xdg-open do not need it.
  bool refresh_database = true;
};

class XdgSchemeRegistrar final : public SchemeRegistrar {
 public:
  XdgSchemeRegistrar(Result<XdgSchemePlaces> places, XdgSchemeOptions options);

  [[nodiscard]] Result<void> register_scheme(std::string_view scheme) override;
  [[nodiscard]] Result<bool> is_registered(std::string_view scheme) override;
  [[nodiscard]] Result<void> unregister(std::string_view scheme) override;

 private:
  Result<XdgSchemePlaces> places_;
  XdgSchemeOptions options_;
};

namespace detail {
// The desktop entry that opens links of `scheme` with `program`.
[[nodiscard]] std::string scheme_desktop_entry(std::string_view app_name, std::string_view program,
                                               std::string_view scheme);
}  // namespace detail

}  // namespace zentik::desktop
