// The URL parser. Invariant: a URL's serialisation is a fixed point. For any input that parses
// (alone or against one of a few bases), parsing its href again gives the same href and the same
// components. Also: form-encoded parsing never fails, and domain_to_ascii is idempotent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/url/url.hpp"
#include "fuzz/check.hpp"

using zentik::fuzz::require;
using zentik::url::Url;

namespace {

void require_same_components(const Url& a, const Url& b) {
  require(a.href() == b.href(), "reparsing href gives the same href");
  require(a.protocol() == b.protocol(), "same protocol");
  require(a.username() == b.username(), "same username");
  require(a.password() == b.password(), "same password");
  require(a.host() == b.host(), "same host");
  require(a.hostname() == b.hostname(), "same hostname");
  require(a.port() == b.port(), "same port");
  require(a.pathname() == b.pathname(), "same pathname");
  require(a.query() == b.query(), "same query");
  require(a.fragment() == b.fragment(), "same fragment");
  require(a.has_opaque_path() == b.has_opaque_path(), "same kind of path");
  require(a.origin().serialize() == b.origin().serialize(), "same origin");
}

void check_fixed_point(const Url& url) {
  const auto again = Url::parse(url.href());
  require(again.has_value(), "a URL's href parses");
  if (!again) return;
  require_same_components(url, *again);
  // Components are slices of href, in order.
  require(url.href().starts_with(url.protocol()), "href starts with the protocol");
  require(url.href().ends_with(url.hash()), "href ends with the hash");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  static const Url bases[] = {
      *Url::parse("https://user:pw@app.zentik.com:8443/a/b/c?q=1#f"),
      *Url::parse("file:///C:/dir/file"),
      *Url::parse("com.zentik.desktop://auth/callback/x?y#z"),
      *Url::parse("sc:/.//p/q"),
  };
  if (const auto url = Url::parse(input)) check_fixed_point(*url);
  for (const Url& base : bases) {
    if (const auto url = Url::parse(input, &base)) check_fixed_point(*url);
  }

  if (auto url = Url::parse("https://app.zentik.com/auth/callback")) {
    url->set_fragment(input);
    check_fixed_point(*url);
  }

  (void)zentik::url::parse_form_urlencoded(input);

  for (const bool strict : {false, true}) {
    if (const auto ascii = zentik::url::domain_to_ascii(input, strict)) {
      const auto again = zentik::url::domain_to_ascii(*ascii, strict);
      require(again.has_value() && *again == *ascii, "domain_to_ascii is idempotent");
    }
  }
  return 0;
}
