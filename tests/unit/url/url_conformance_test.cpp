// The URL Standard's own conformance data, read in place, and our extra cases in the same
// shape. One test body per file; every row that disagrees is reported with its input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "base/url/url.hpp"

namespace zentik::url {
namespace {

using nlohmann::json;

const std::filesystem::path shared_dir = ZENTIK_SHARED_TESTDATA "/url";

// The data holds strings for JavaScript, some with unpaired surrogate escapes. A browser turns
// those into U+FFFD before parsing (USVString conversion), so the reader does the same.
std::string replace_lone_surrogates(const std::string& text) {
  auto code_unit = [&](std::size_t i) -> long {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stol(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    const long unit = code_unit(i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      const std::size_t length = unit < 0 ? 2 : 6;
      out.append(text, i, length);
      i += length;
      continue;
    }
    const long next = code_unit(i + 6);
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      i += 12;
    } else {
      out.append("\\uFFFD");
      i += 6;
    }
  }
  return out;
}

// Reads a JSON file; nullopt when the file is not there.
std::optional<json> read_json(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(replace_lone_surrogates(text.str()));
}

#define LOAD_OR_SKIP(var, path)                                         \
  const auto var = read_json(path);                                     \
  if (!var)                                                             \
    GTEST_SKIP() << "conformance data not found at " << (path).string() \
                 << "; the shared test data folder is not installed";

std::string describe(const json& row) {
  return row.dump();
}

// Checks one row of the urltestdata.json shape; returns the number of rows checked.
int check_parse_rows(const json& rows) {
  int checked = 0;
  for (const json& row : rows) {
    if (!row.is_object()) continue;  // comments
    ++checked;
    const std::string input = row.at("input").get<std::string>();
    const bool has_base = row.contains("base") && !row["base"].is_null();
    const auto url =
        has_base ? Url::parse(input, row["base"].get<std::string>()) : Url::parse(input);
    if (row.value("failure", false)) {
      EXPECT_FALSE(url.has_value())
          << "should fail: " << describe(row) << "\n  got " << (url ? url->href() : "");
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "failed (" << url.error().message << "): " << describe(row);
      continue;
    }
    auto expect = [&](const char* key, const std::string& actual) {
      if (row.contains(key) && row[key].is_string()) {
        EXPECT_EQ(actual, row[key].get<std::string>()) << key << " of " << describe(row);
      }
    };
    expect("href", url->href());
    expect("protocol", url->protocol());
    expect("username", std::string(url->username()));
    expect("password", std::string(url->password()));
    expect("host", url->host());
    expect("hostname", url->hostname());
    expect("port", url->port_text());
    expect("pathname", url->pathname());
    expect("search", url->search());
    expect("hash", url->hash());
    expect("origin", url->origin().serialize());
  }
  return checked;
}

// Inputs whose expected host needs a newer Unicode version than our tables; see the file.
std::set<std::string> newer_unicode_inputs() {
  const auto doc = read_json(ZENTIK_SOURCE_DIR "/tests/unit/url/idna_newer_unicode_rows.json");
  std::set<std::string> inputs;
  if (!doc) return inputs;
  for (const json& item : *doc) {
    if (item.is_array()) {
      for (const json& input : item) inputs.insert(input.get<std::string>());
    }
  }
  return inputs;
}

// Rows of the toascii.json / IdnaTestV2.json shape, run through the host parser as a browser
// does: "https://" + input + "/x".
int check_host_rows(const json& rows) {
  static const std::set<std::string> newer_unicode = newer_unicode_inputs();
  int checked = 0;
  for (const json& row : rows) {
    if (!row.is_object()) continue;
    const std::string input = row.at("input").get<std::string>();
    // An empty input cannot reach the host parser this way ("https:///x" has the host "x").
    if (input.empty()) continue;
    ++checked;
    const auto url = Url::parse("https://" + input + "/x");
    if (newer_unicode.contains(input)) {
      EXPECT_FALSE(url.has_value())
          << "now passes; remove it from idna_newer_unicode_rows.json: " << describe(row);
      continue;
    }
    if (row["output"].is_null()) {
      EXPECT_FALSE(url.has_value())
          << "should fail: " << describe(row) << "\n  got " << (url ? url->host() : "");
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "failed (" << url.error().message << "): " << describe(row);
      continue;
    }
    const std::string output = row["output"].get<std::string>();
    EXPECT_EQ(url->host(), output) << describe(row);
    EXPECT_EQ(url->pathname(), "/x") << describe(row);
  }
  return checked;
}

TEST(UrlConformance, UrlTestData) {
  LOAD_OR_SKIP(rows, shared_dir / "urltestdata.json");
  EXPECT_GT(check_parse_rows(*rows), 800);
}

TEST(UrlConformance, ExtraCases) {
  LOAD_OR_SKIP(rows, std::filesystem::path(ZENTIK_SOURCE_DIR "/tests/unit/url/extra_cases.json"));
  EXPECT_GT(check_parse_rows(*rows), 10);
}

TEST(UrlConformance, ToAscii) {
  LOAD_OR_SKIP(rows, shared_dir / "toascii.json");
  EXPECT_GT(check_host_rows(*rows), 80);
}

TEST(UrlConformance, IdnaTestV2) {
  LOAD_OR_SKIP(rows, shared_dir / "IdnaTestV2.json");
  EXPECT_GT(check_host_rows(*rows), 2000);
}

// percent-encoding.json: the UTF-8 column, in a special URL's query and in its fragment.
TEST(UrlConformance, PercentEncoding) {
  LOAD_OR_SKIP(rows, shared_dir / "percent-encoding.json");
  int checked = 0;
  for (const json& row : *rows) {
    if (!row.is_object()) continue;
    ++checked;
    const std::string input = row.at("input").get<std::string>();
    const std::string expected = row.at("output").at("utf-8").get<std::string>();
    const auto url = Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url.has_value()) << describe(row);
    EXPECT_EQ(url->search(), "?" + expected) << describe(row);
    EXPECT_EQ(url->hash(), "#" + expected) << describe(row);
  }
  EXPECT_GT(checked, 3);
}

}  // namespace
}  // namespace zentik::url
