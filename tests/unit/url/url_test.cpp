// Behaviour beyond the conformance tables: origin equality, form-encoded queries, fragments set
// by the program, the error messages, and strict domain conversion.
#include <gtest/gtest.h>

#include "base/url/url.hpp"

namespace zentik::url {
namespace {

// A failed parse is recorded without stopping the test, so the caller still needs a usable Url:
// about:blank takes its place, and the comparisons that follow run on that.
Url must_parse(std::string_view text) {
  auto url = Url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url ? *std::move(url) : *Url::parse("about:blank");
}

// Two URL texts, and whether the origins of their separately parsed URLs must compare equal.
struct OriginCase {
  const char* a;
  const char* b;
  bool same;
};

TEST(UrlOrigin, ComparesSchemeHostAndPortAfterDefaultPortIsDropped) {
  // User info, path, query and fragment play no part in an origin. Port 443 is the default for
  // https and is dropped, while 8443 stays and tells two origins apart. A blob URL takes the
  // origin of the URL inside it. The last three rows hold the same text twice and still differ,
  // because each parse of such a URL makes a new opaque origin.
  const OriginCase cases[] = {
      {"https://app.zentik.com/a", "https://app.zentik.com/b?x#y", true},
      {"https://app.zentik.com", "https://APP.zentik.com:443/", true},
      {"https://app.zentik.com", "https://user:pw@app.zentik.com/", true},
      {"https://app.zentik.com", "http://app.zentik.com", false},
      {"https://app.zentik.com", "https://app.zentik.com:8443", false},
      {"https://app.zentik.com", "https://www.zentik.com", false},
      {"https://app.zentik.com", "blob:https://app.zentik.com/uuid", true},
      {"https://app.zentik.com", "about:blank", false},
      {"about:blank", "about:blank", false},
      {"com.zentik.desktop://auth/callback", "com.zentik.desktop://auth/callback", false},
      {"file:///tmp/a", "file:///tmp/a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(must_parse(c.a).origin() == must_parse(c.b).origin(), c.same) << c.a << " vs " << c.b;
  }
}

TEST(UrlOrigin, AnOpaqueOriginEqualsOnlyItsCopies) {
  // A mailto URL has no host to build an origin from, so its origin is opaque. The copy keeps the
  // identity of its source, whereas make_opaque() yields a new one. Serialized text cannot stand
  // in for this comparison, since an opaque origin is written as "null" whichever one it is.
  const Origin opaque = must_parse("mailto:a@b.c").origin();
  const Origin copy = opaque;
  EXPECT_TRUE(opaque.opaque());
  EXPECT_EQ(opaque, copy);
  EXPECT_NE(opaque, Origin::make_opaque());
  EXPECT_EQ(opaque.serialize(), "null");
}

TEST(UrlOrigin, TupleParts) {
  const Origin origin = must_parse("https://app.zentik.com:8443/x").origin();
  EXPECT_FALSE(origin.opaque());
  EXPECT_EQ(origin.scheme(), "https");
  EXPECT_EQ(origin.host(), "app.zentik.com");
  EXPECT_EQ(origin.port(), 8443);
  EXPECT_EQ(origin.serialize(), "https://app.zentik.com:8443");
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormUrlencoded, ParsesPairsAsUrlSearchParamsDoes) {
  // Pairs keep their order and repeated names. Empty pieces between ampersands are skipped, so
  // "&&a&=b&c=&" gives three pairs, one of them with an empty name. Only the first "=" splits,
  // which leaves "b=c" as a value. A plus becomes a space before escapes are decoded, so "%2B"
  // survives as a plus. Malformed escapes such as "%zz" stay as written, and a broken UTF-8
  // sequence becomes U+FFFD without swallowing the "(" after it.
  const std::pair<const char*, Pairs> cases[] = {
      {"to=desktop", {{"to", "desktop"}}},
      {"a=1&to=desktop&to=web", {{"a", "1"}, {"to", "desktop"}, {"to", "web"}}},
      {"to=%64esktop", {{"to", "desktop"}}},
      {"to=desktop%20", {{"to", "desktop "}}},
      {"a+b=c+d%2B", {{"a b", "c d+"}}},
      {"&&a&=b&c=&", {{"a", ""}, {"", "b"}, {"c", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"%zz=%&%4=%41", {{"%zz", "%"}, {"%4", "A"}}},
      {"x=%FF%C3%A9", {{"x", "\xEF\xBF\xBD\xC3\xA9"}}},
      {"x=\xC3(", {{"x", "\xEF\xBF\xBD("}}},
      {"", {}},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(parse_form_urlencoded(input), expected) << input;
  }
}

TEST(PercentDecode, DecodesValidEscapesAndReplacesInvalidUtf8) {
  // Unlike the form parser, this leaves a plus alone. In "%FF%C3" the first byte can never start a
  // UTF-8 sequence and the second lacks its continuation byte, so each gives its own U+FFFD.
  const std::pair<const char*, const char*> cases[] = {
      {"plugin%3Awindow%7Cminimize", "plugin:window|minimize"},
      {"a+b%20c", "a+b c"},
      {"%zz%4%", "%zz%4%"},
      {"%e2%80%a0", "\xE2\x80\xA0"},
      {"%FF%C3", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(percent_decode(input), expected) << input;
}

TEST(UrlFragment, SetFragmentEncodesLikeTheParserAndRoundTrips) {
  // An empty fragment and none at all are different: "" leaves a bare "#", nullopt removes it.
  // Escapes already in the text are not encoded again ("%20" does not become "%2520"), and a "#"
  // within the fragment stays as it is.
  const std::tuple<const char*, std::optional<std::string_view>, const char*> cases[] = {
      {"https://app.zentik.com/auth/callback", "a b<c>\"d`",
       "https://app.zentik.com/auth/callback#a%20b%3Cc%3E%22d%60"},
      {"https://app.zentik.com/auth/callback#old", "new",
       "https://app.zentik.com/auth/callback#new"},
      {"https://app.zentik.com/auth/callback#old", "", "https://app.zentik.com/auth/callback#"},
      {"https://app.zentik.com/auth/callback#old", std::nullopt,
       "https://app.zentik.com/auth/callback"},
      {"https://app.zentik.com/x", "token=a%20b&state=%7B%7D",
       "https://app.zentik.com/x#token=a%20b&state=%7B%7D"},
      {"https://app.zentik.com/x", "\xC3\xA9#\x01", "https://app.zentik.com/x#%C3%A9#%01"},
      {"mailto:x?y", "z", "mailto:x?y#z"},
  };
  for (const auto& [input, fragment, expected] : cases) {
    Url url = must_parse(input);
    url.set_fragment(fragment);
    EXPECT_EQ(url.href(), expected);
    EXPECT_EQ(url.fragment().has_value(), fragment.has_value());
    // Parsing the written URL again must give an equal one, so the setter may not leave a state
    // that the parser would not produce.
    const auto reparsed = Url::parse(url.href());
    ASSERT_TRUE(reparsed.has_value());
    EXPECT_EQ(*reparsed, url);
    EXPECT_EQ(reparsed->fragment(), url.fragment());
    EXPECT_EQ(url.href_without_fragment(), must_parse(input).href_without_fragment());
  }
}

TEST(UrlErrors, FailuresCarryASpecificReason) {
  // Several rows sit just past a limit: port 65536, the IPv4 part 256, and 0x100000000, which is
  // one more than 32 bits can hold. The scheme matters too: a bad character in an https host is a
  // domain error, in the host of "sc" a host error.
  const std::pair<const char*, const char*> cases[] = {
      {"/auth/callback", "relative URL without a base"},
      {"https://app.zentik.com:65536/", "invalid port number"},
      {"https://app.zentik.com:44x/", "invalid port number"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://0x100000000/", "invalid IPv4 address"},
      {"https://[1::2::3]/", "invalid IPv6 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://a<b.com/", "invalid domain character"},
      {"sc://a b/", "invalid host character"},
      {"https://user@/", "empty host"},
      {"https://", "empty host"},
      {"https://\xE2\x98\x83\xEF\xBF\xBD.com/", "invalid international domain name"},
      {"https://xn--a.\xC3\x9F/", "invalid international domain name"},
  };
  for (const auto& [input, message] : cases) {
    const auto url = Url::parse(input);
    ASSERT_FALSE(url.has_value()) << input;
    EXPECT_EQ(url.error().message, message) << input;
  }
  // The prefix shows that the base failed and not the input, which is also relative. In the next
  // case the base does parse, but its opaque path gives "x" nothing to resolve against.
  const auto bad_base = Url::parse("x", "not a url");
  ASSERT_FALSE(bad_base.has_value());
  EXPECT_EQ(bad_base.error().message, "invalid base URL: relative URL without a base");
  const auto opaque_base = Url::parse("x", "mailto:a");
  ASSERT_FALSE(opaque_base.has_value());
}

TEST(UrlAccessors, KindsAndOptionalParts) {
  // Both "?" and "#" are present with nothing after them. search() is empty here, so query() is
  // what shows that the question mark was there.
  const Url app = must_parse("https://app.zentik.com/p?#");
  EXPECT_TRUE(app.is_special());
  EXPECT_FALSE(app.has_opaque_path());
  EXPECT_EQ(app.query(), std::optional<std::string_view>(""));
  EXPECT_EQ(app.search(), "");
  EXPECT_EQ(app.fragment(), std::optional<std::string_view>(""));
  EXPECT_EQ(app.port(), std::nullopt);
  EXPECT_EQ(app.scheme(), "https");

  // Without "//" there is no host: the whole address is an opaque path.
  const Url mail = must_parse("mailto:a@b.c");
  EXPECT_FALSE(mail.is_special());
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_FALSE(mail.has_host());
  EXPECT_EQ(mail.query(), std::nullopt);
  EXPECT_EQ(mail.fragment(), std::nullopt);

  const Url callback = must_parse("com.zentik.desktop://auth/callback#x");
  EXPECT_EQ(callback.href_without_fragment(), "com.zentik.desktop://auth/callback");
  EXPECT_EQ(must_parse("https://app.zentik.com:8443/").port(), 8443);
}

TEST(DomainToAscii, StrictModeAppliesStd3RulesAndDnsLengths) {
  // The literal is split because "c" is a hex digit and would otherwise be read as part of the
  // \xBC escape. value_or("?") turns a failed conversion into an ordinary mismatch.
  EXPECT_EQ(domain_to_ascii("B\xC3\xBC"
                            "cher.de",
                            false)
                .value_or("?"),
            "xn--bcher-kva.de");
  EXPECT_EQ(domain_to_ascii("B\xC3\xBC"
                            "cher.de",
                            true)
                .value_or("?"),
            "xn--bcher-kva.de");
  // Strict mode refuses the underscore, labels over 63 bytes and empty labels. The "<" in the last
  // line is refused even without it.
  EXPECT_EQ(domain_to_ascii("a_b.com", false).value_or("?"), "a_b.com");
  EXPECT_FALSE(domain_to_ascii("a_b.com", true).has_value());
  EXPECT_FALSE(domain_to_ascii(std::string(64, 'a') + ".com", true).has_value());
  EXPECT_TRUE(domain_to_ascii(std::string(63, 'a') + ".com", true).has_value());
  EXPECT_FALSE(domain_to_ascii("a..com", true).has_value());
  EXPECT_FALSE(domain_to_ascii("a<b", false).has_value());
}

}  // namespace
}  // namespace zentik::url
