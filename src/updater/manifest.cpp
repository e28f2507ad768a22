/*
 * Turns the update server's JSON answer into a Manifest. read_manifest first reads the object into
 * a private Fields struct, then parses the version and the date, and last settles which package
 * form applies; the platform map wins when both are there. Package addresses go through check_url,
 * for map entries inside their own JSON reader and for the single package as the last step. A
 * failure at any step comes back as an error, so a caller never gets a half-filled manifest.
 */
#include "src/updater/manifest.hpp"

#include <utility>

#include "base/url/url.hpp"

namespace zentik::updater {

// Found by the JSON reader through argument-dependent lookup.
Result<void> read_json(json::Node node, PlatformEntry& out);

namespace {

// The package address must be an absolute URL; what it names is fetched as it stands.
Result<void> check_url(const std::string& text) {
  if (auto parsed = url::Url::parse(text); !parsed) {
    return fail("invalid value for `url`: " + parsed.error().message);
  }
  return {};
}

struct Fields {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  // Read only in the single-package form; with "platforms" they are ignored, whatever they hold.
  std::optional<json::Value> url;
  std::optional<json::Value> signature;
};

Result<void> read_json(json::Node node, Fields& out) {
  json::Fields fields(node);
  fields.required("version", out.version, {"name"});
  fields.optional("notes", out.notes);
  fields.optional("pub_date", out.pub_date);
  fields.optional("platforms", out.platforms);
  fields.optional("url", out.url);
  fields.optional("signature", out.signature);
  return fields.finish();
}

}  // namespace

Result<void> read_json(json::Node node, PlatformEntry& out) {
  json::Fields fields(node);
  fields.required("url", out.url);
  fields.required("signature", out.signature);
  // The address is checked only after finish() has accepted both fields, so a missing or mistyped
  // field is reported ahead of a bad address.
  if (auto read = fields.finish(); !read) return read;
  return check_url(out.url);
}

Result<Manifest> read_manifest(json::Node node) {
  auto fields = json::read<Fields>(node);
  if (!fields) return std::unexpected(std::move(fields.error()));

  Manifest manifest;
  auto version = semver::parse(semver::strip_v_prefix(fields->version));
  if (!version) return std::unexpected(std::move(version.error()));
  manifest.version = std::move(*version);
  manifest.notes = std::move(fields->notes);

  if (fields->pub_date) {
    auto date = rfc3339::parse(*fields->pub_date);
    if (!date) return fail("invalid value for `pub_date`: " + date.error().message);
    manifest.pub_date = *date;
  }

  if (fields->platforms) {
    // An empty map still counts as the platform form: with "platforms" set to {} a top-level "url"
    // is not looked at. `single` stays unset on this path.
    manifest.platforms = std::move(fields->platforms);
    return manifest;
  }
  if (!fields->url) return fail("the `url` field was not set on the updater response");
  if (!fields->signature) return fail("the `signature` field was not set on the updater response");
  PlatformEntry single;
  // Until now the two values were raw JSON, so a wrong type in them is an error only when the
  // single form is in use.
  if (auto read = json::read(*fields->url, single.url); !read) return std::unexpected(read.error());
  if (auto read = json::read(*fields->signature, single.signature); !read) {
    return std::unexpected(read.error());
  }
  if (auto checked = check_url(single.url); !checked) return std::unexpected(checked.error());
  manifest.single = std::move(single);
  return manifest;
}

}  // namespace zentik::updater
