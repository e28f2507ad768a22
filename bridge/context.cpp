#include "bridge/context.hpp"

#include <cstdio>
#include "base/log.hpp"

namespace zentik::bridge {

namespace {

constexpr std::string_view kIconWarning =
    "failed to load the default window icon from the application icon resource: ";

void warn_on_stderr(std::string_view line) {
  log::write_line(line);
}

}  // namespace

int detail::usable_icon_size(int reported) {
  return reported > 0 ? reported : 32;
}

Result<AppContext> AppContext::create(const Deployment& deployment) {
  return create(deployment, load_default_window_icon, warn_on_stderr);
}

Result<AppContext> AppContext::create(const Deployment& deployment, const IconLoader& load_icon,
                                      const Warn& warn) {
  AppContext context;
  context.deployment_ = deployment;

  auto frontend = url::Url::parse(deployment.app_url + "/");
  if (!frontend) {
    return fail("the frontend location " + deployment.app_url +
                "/ is not a URL: " + frontend.error().message);
  }
  context.frontend_location_ = *std::move(frontend);

  context.version_text_ = std::string(compiled_version());
  auto version = semver::parse(context.version_text_);
  if (!version) return std::unexpected(std::move(version.error()));

  auto app_pages = RemotePattern::from_app_url(deployment.app_url);
  if (!app_pages) return std::unexpected(std::move(app_pages.error()));
  context.permissions_ = app_permission_table(*app_pages);

  // This gives {"desktop": {"schemes": ["com.zentik.desktop"]}}.
  context.settings_.emplace(
      "deep-link", json::Value{{"desktop", {{"schemes", json::Value::array({kIdentifier})}}}});
  context.settings_.emplace("updater", json::Value{
                                           {"endpoints", json::Value::array()},
                                           {"pubkey", deployment.updater_pubkey},
                                           {"windows", {{"installMode", "passive"}}},
                                       });

  // The parsed version is moved out here, so nothing below may read the local one.
  context.package_ = PackageInfo{
      std::string(kProductName),
      *std::move(version),
      {},
      "Zentik for Windows and macOS: a window on " + context.frontend_location_.hostname(),
      std::string(kPackageName),
  };

  if (auto icon = load_icon()) {
    context.icon_ = *std::move(icon);
  } else {
    warn(std::string(kIconWarning) + icon.error().message);
  }
  return context;
}

const json::Value* AppContext::extension_settings(std::string_view key) const {
  // std::less<> lets the map search by string_view without building a string. The result points
  // into this context and must not outlive it.
  auto it = settings_.find(key);
  return it == settings_.end() ? nullptr : &it->second;
}

}  // namespace zentik::bridge
