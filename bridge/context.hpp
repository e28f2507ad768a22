// The application context: everything the program knows about itself before it reads any file.
// It is compiled in, built once at start and never changed; any thread may read it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/semver.hpp"
#include "base/url/url.hpp"
#include "bridge/acl.hpp"

namespace zentik::bridge {

inline constexpr std::string_view kProductName = "Zentik";
inline constexpr std::string_view kIdentifier = "com.zentik.desktop";
inline constexpr std::string_view kPackageName = "zentik-desktop";

// The values a deployment chooses. The program's own come from the CMake settings
// ZENTIK_APP_URL, ZENTIK_UPDATE_MANIFEST_URL and ZENTIK_UPDATER_PUBKEY, compiled in; tests bring
// their own.
struct Deployment {
  std::string app_url;  // `APP_URL`: the hosted application's origin, without a path
  std::string update_manifest_url;
  std::string updater_pubkey;  // base64 of a minisign public-key file; empty in developer builds
};

[[nodiscard]] const Deployment& compiled_deployment();

// The program's version, from the build setting ZENTIK_VERSION ("0.1.1" unless a build sets
// another); bridge/context_version.cpp compiles it in. A program built for a test (an older and
// a newer release of it, say) links its own definition in place of that one.
[[nodiscard]] std::string_view compiled_version();

// A picture as rows of 8-bit red, green, blue and alpha values, top row first.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct PackageInfo {
  std::string name;
  semver::Version version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

class AppContext {
 public:
  using IconLoader = std::function<Result<Icon>()>;
  using Warn = std::function<void(std::string_view line)>;

  // The program's context for `deployment`, with the platform's default window icon. An icon
  // that cannot be loaded is reported on the error stream and left out; start-up goes on.
  [[nodiscard]] static Result<AppContext> create(const Deployment& deployment);
  [[nodiscard]] static Result<AppContext> create(const Deployment& deployment,
                                                 const IconLoader& load_icon, const Warn& warn);

  std::string_view product_name() const { return kProductName; }
  std::string_view version_text() const { return version_text_; }
  const semver::Version& version() const { return package_.version; }
  std::string_view identifier() const { return kIdentifier; }
  // `APP_URL` as built in, and the frontend location: its origin with the path "/".
  const std::string& app_url() const { return deployment_.app_url; }
  const url::Url& frontend_location() const { return frontend_location_; }
  const std::string& update_manifest_url() const { return deployment_.update_manifest_url; }
  // An extension's JSON settings by its key ("deep-link", "updater"); null when it has none.
  const json::Value* extension_settings(std::string_view key) const;
  const PackageInfo& package_info() const { return package_; }
  const std::optional<Icon>& default_window_icon() const { return icon_; }
  const PermissionTable& permissions() const { return permissions_; }

 private:
  AppContext() = default;

  Deployment deployment_;
  std::string version_text_;
  url::Url frontend_location_;
  std::map<std::string, json::Value, std::less<>> settings_;
  PackageInfo package_;
  std::optional<Icon> icon_;
  PermissionTable permissions_;
};

// The application icon at the system's standard icon size. One implementation per platform:
// context_icon_linux.cpp decodes the PNG embedded from resources/icons/; the Windows build loads
// icon resource 32512 from its own module (context_icon_win32.cpp).
[[nodiscard]] Result<Icon> load_default_window_icon();

namespace detail {
// The icon size to use when the system reports `reported` pixels: 32 for a size of zero or less.
[[nodiscard]] int usable_icon_size(int reported);
}  // namespace detail

}  // namespace zentik::bridge
