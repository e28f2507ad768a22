/*
 * Feeds manifest texts to the JSON parser and then to read_manifest, and checks either what was
 * read or the exact error. Every case goes through outcome(), which turns the result into one line
 * of text, so a table row needs just an input and an expected string. Since whole lines are
 * compared, a change of wording in an error message fails these tests too.
 */
#include "src/updater/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zentik::updater {
namespace {

// Optional parts are printed when they are set, so their absence from the line proves that they
// were not read. The two failure prefixes keep apart text that is not JSON and JSON that is not a
// manifest. Repeated fields are expected under "error: ", so the parser has to pass duplicates on
// to the reader.
std::string outcome(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document) return "not JSON: " + document.error().message;
  auto manifest = read_manifest(document->root());
  if (!manifest) return "error: " + manifest.error().message;
  std::string out = "version " + semver::to_string(manifest->version);
  if (manifest->notes) out += ", notes " + *manifest->notes;
  if (manifest->pub_date) out += ", date " + rfc3339::to_string(*manifest->pub_date);
  if (manifest->platforms) {
    out += ", platforms";
    // Prints the URL but not the signature, so these tests notice a missing signature but not a
    // wrong one.
    for (const auto& [key, entry] : *manifest->platforms) out += " " + key + "=" + entry.url;
  }
  if (manifest->single) out += ", single " + manifest->single->url;
  return out;
}

constexpr std::string_view kEntry = R"({"url":"https://u.example/p","signature":"c2ln"})";

// `head` is pasted between the opening brace and a comma, so it must be one or more complete
// members without a trailing comma. An empty head would give invalid JSON.
std::string with_platforms(std::string_view head) {
  return "{" + std::string(head) + R"(,"platforms":{"windows-x86_64":)" + std::string(kEntry) +
         "}}";
}

// Lower-case "v"s are dropped however many there are, while "V" reaches the version parser and
// fails there. "v" alone leaves nothing to parse and has its own message. `name` is another
// spelling of `version`, so giving both counts as a duplicate even when the values agree.
TEST(Manifest, ReadsTheVersionUnderEitherNameWithAnyLeadingVs) {
  const struct {
    std::string head;
    std::string expected;
  } cases[] = {
      {R"("version":"1.4.0")", "version 1.4.0"},
      {R"("version":"v1.4.0")", "version 1.4.0"},
      {R"("version":"vvv1.4.0-rc.1+b5")", "version 1.4.0-rc.1+b5"},
      {R"("name":"v2.0.0")", "version 2.0.0"},
      {R"("version":"1.4.0","name":"1.4.0")", "error: duplicate field `version`"},
      {R"("version":"1.4.0","version":"1.5.0")", "error: duplicate field `version`"},
      {R"("notes":"x")", "error: missing field `version`"},
      {R"("version":140)", "error: invalid type: integer `140`, expected a string"},
      {R"("version":"1.4")", "error: unexpected end of input after minor version number"},
      {R"("version":"V1.4.0")",
       "error: unexpected character 'V' while parsing major version number"},
      {R"("version":"v")", "error: empty string, expected a semantic version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const auto got = outcome(with_platforms(c.head));
    // An error replaces the whole line; a success also shows the package that with_platforms
    // added.
    if (c.expected.starts_with("error")) {
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_EQ(got, c.expected + ", platforms windows-x86_64=https://u.example/p");
    }
  }
}

TEST(Manifest, ReadsNotesAndThePublicationDate) {
  EXPECT_EQ(outcome(with_platforms(
                R"("version":"1.0.0","notes":"Fixes","pub_date":"2024-05-01T12:00:00Z")")),
            "version 1.0.0, notes Fixes, date 2024-05-01T12:00:00Z, platforms "
            "windows-x86_64=https://u.example/p");
  // A null counts as absent for both optional fields.
  EXPECT_EQ(outcome(with_platforms(R"("version":"1.0.0","notes":null,"pub_date":null)")),
            "version 1.0.0, platforms windows-x86_64=https://u.example/p");
  EXPECT_EQ(outcome(with_platforms(R"("version":"1.0.0","pub_date":"2024-05-01")")),
            "error: invalid value for `pub_date`: premature end of input");
  // The date is well formed and 30 is a possible day, but February 2024 has 29 days, so the
  // calendar has to be consulted.
  EXPECT_EQ(outcome(with_platforms(R"("version":"1.0.0","pub_date":"2024-02-30T00:00:00Z")")),
            "error: invalid value for `pub_date`: invalid day of month");
  EXPECT_EQ(outcome(with_platforms(R"("version":"1.0.0","notes":5)")),
            "error: invalid type: integer `5`, expected a string");
}

// Without a map, `url` is looked for before `signature`, so a manifest lacking both is reported
// for its `url`. A null `url` is the same as none. Inside the map the messages differ: an
// incomplete entry is a "missing field".
TEST(Manifest, TakesThePlatformMapOrTheSinglePackage) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      // The map wins; the top-level pair is then not even looked at.
      {R"({"version":"1.0.0","url":7,"platforms":{"linux-x86_64":)" + std::string(kEntry) + "}}",
       "version 1.0.0, platforms linux-x86_64=https://u.example/p"},
      {R"({"version":"1.0.0","url":"https://u.example/one","signature":"c2ln"})",
       "version 1.0.0, single https://u.example/one"},
      {R"({"version":"1.0.0","signature":"c2ln"})",
       "error: the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":null,"signature":"c2ln"})",
       "error: the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://u.example/one"})",
       "error: the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0"})", "error: the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"/relative","signature":"c2ln"})",
       "error: invalid value for `url`: relative URL without a base"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://u.example/p"}}})",
       "error: missing field `signature`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"c2ln"}}})",
       "error: missing field `url`"},
      {R"({"version":"1.0.0","platforms":{"a":)" + std::string(kEntry) + R"(,"a":)" +
           std::string(kEntry) + "}}",
       "error: duplicate key `a`"},
      {R"({"version":"1.0.0","platforms":[]})", "error: invalid type: array, expected an object"},
      {R"(["1.0.0"])", "error: invalid type: array, expected an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text), c.expected);
  }
}

}  // namespace
}  // namespace zentik::updater
