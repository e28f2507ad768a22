// The update manifest the update server answers with: a release's version, notes and date, and
// its package either per platform ("platforms") or one for all (top-level "url" and "signature").
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/rfc3339.hpp"
#include "base/semver.hpp"

namespace zentik::updater {

struct PlatformEntry {
  std::string url;
  std::string signature;

  friend bool operator==(const PlatformEntry&, const PlatformEntry&) = default;
};

struct Manifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<rfc3339::DateTime> pub_date;
  // Platform-map form: the entries by key. Otherwise the single-package form: `single` holds the
  // top-level "url" and "signature", which then apply to every platform.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> single;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Reads a manifest strictly: "version" (or its alias "name", but not both) with any leading "v"s
// dropped, "pub_date" in RFC 3339 form, and the package in one of the two forms. Fields not listed
// are ignored. Give it the root of a json::Document so that a key written twice is noticed.
[[nodiscard]] Result<Manifest> read_manifest(json::Node node);

}  // namespace zentik::updater
