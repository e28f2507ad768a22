/*
 * Checks the JSON layer in both directions: text read into typed records, the exact wording of
 * refusals, and values written back as text. The records declared here follow one pattern: a
 * read_json overload names the fields through json::Fields and returns finish, and parse_as
 * reaches that overload for the record itself as well as for records nested in maps and optionals.
 * Later tests turn to integer ranges, duplicate keys, error positions, the depth limit, arbitrary
 * bytes and the two output layouts.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zentik {
namespace {

// --- An update-manifest-like record: "version" with the alias "name", optional fields, and a
// nested map of records. -----------------------------------------------------------------------

struct Platform {
  std::string url;
  std::string signature;
};

// The calls on fields return nothing that is used here; a problem is kept inside fields and comes
// out of finish. Its result therefore has to be returned, or a missing or wrong field would go
// unnoticed.
Result<void> read_json(json::Node node, Platform& out) {
  json::Fields fields(node);
  fields.required("url", out.url);
  fields.required("signature", out.signature);
  return fields.finish();
}

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Absent and null both leave this empty. An entry that is present must be a complete Platform,
  // so one without a signature fails the whole manifest.
  std::optional<std::map<std::string, Platform>> platforms;
  std::optional<std::string> url;
};

Result<void> read_json(json::Node node, Manifest& out) {
  json::Fields fields(node);
  // Either key fills the field. Giving both counts as a duplicate, even with equal values, and
  // messages use the main name "version" whichever key was written.
  fields.required("version", out.version, {"name"});
  fields.optional("notes", out.notes);
  fields.optional("pub_date", out.pub_date);
  fields.optional("platforms", out.platforms);
  fields.optional("url", out.url);
  return fields.finish();
}

TEST(JsonManifestRecord, ReadsTheFieldsItKnowsAndIgnoresTheRest) {
  // Covers the tolerant side: the alias stands in for "version", the order of keys inside a
  // platform is free, and unknown members are skipped, even "extra", which appears twice with
  // different types.
  auto m = json::parse_as<Manifest>(R"({
    "name": "v1.4.0",
    "notes": null,
    "pub_date": "2024-05-01T12:00:00Z",
    "extra": 1, "extra": [2],
    "platforms": {
      "windows-x86_64": {"url": "https://example.com/a.exe", "signature": "c2ln", "size": 3},
      "linux-x86_64": {"signature": "b3RoZXI=", "url": "https://example.com/a.AppImage"}
    }
  })");
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(m->version, "v1.4.0");
  EXPECT_EQ(m->notes, std::nullopt);
  EXPECT_EQ(m->pub_date, "2024-05-01T12:00:00Z");
  EXPECT_EQ(m->url, std::nullopt);
  ASSERT_TRUE(m->platforms.has_value());
  ASSERT_EQ(m->platforms->size(), 2u);
  EXPECT_EQ(m->platforms->at("windows-x86_64").url, "https://example.com/a.exe");
  EXPECT_EQ(m->platforms->at("linux-x86_64").signature, "b3RoZXI=");
}

TEST(JsonManifestRecord, RefusesWithTheReadersMessage) {
  // Messages are compared in full, so a change of wording shows up here. {"Version": ...} counts
  // as missing because names are case-sensitive, and "notes" given twice is refused even though
  // its second value is null.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"({})", "missing field `version`"},
      {R"({"Version": "1.0.0"})", "missing field `version`"},
      {R"({"version": "1.0.0", "name": "1.0.0"})", "duplicate field `version`"},
      {R"({"name": "1.0.0", "version": "1.0.0"})", "duplicate field `version`"},
      {R"({"version": "1.0.0", "version": "1.0.0"})", "duplicate field `version`"},
      {R"({"name": "1.0.0", "name": "2.0.0"})", "duplicate field `version`"},
      {R"({"version": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"version": null})", "invalid type: null, expected a string"},
      {R"({"version": ["1.0.0"]})", "invalid type: array, expected a string"},
      {R"({"version": "1", "pub_date": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"version": "1", "notes": "a", "notes": null})", "duplicate field `notes`"},
      {R"({"version": "1", "platforms": []})", "invalid type: array, expected an object"},
      {R"({"version": "1", "platforms": null, "url": true})",
       "invalid type: boolean `true`, expected a string"},
      {R"({"version": "1", "platforms": {"w": {"url": "u"}}})", "missing field `signature`"},
      {R"({"version": "1", "platforms": {"w": "u"}})",
       R"(invalid type: string "u", expected an object)"},
      {R"({"version": "1", "platforms": {"w": {"url": "u", "signature": "s", "url": "v"}}})",
       "duplicate field `url`"},
      {R"({"version": "1", "platforms": {"w": {"url": "u", "signature": "s"},
                                         "w": {"url": "u", "signature": "s"}}})",
       "duplicate key `w`"},
      {R"([])", "invalid type: array, expected an object"},
      {R"("x")", R"(invalid type: string "x", expected an object)"},
      {R"("a\"b\n")", R"(invalid type: string "a\"b\n", expected an object)"},
  };
  for (const auto& c : cases) {
    auto m = json::parse_as<Manifest>(c.text);
    // The assertion comes first because error() may be used only when there is no value.
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_EQ(m.error().message, c.message) << c.text;
  }
}

TEST(JsonManifestRecord, KeepsTheRawDocumentForStorage) {
  constexpr std::string_view kText = R"({ "version" : "1.2.0+b.5",
    "notes": "fixes\n\u00e9t\u00e9 \ud83d\ude00", "n": [1, -2, 2.5, 1.0, 18446744073709551615, -0],
    "platforms": {"w": {"url": "u", "signature": "s"}}, "nested": {"x": {}, "y": []} })";
  // The document keeps the complete value, unknown members such as "n" and "nested" included. The
  // typed read through root() picks out only what Manifest knows.
  auto document = json::parse_document(kText);
  ASSERT_TRUE(document.has_value()) << document.error().message;
  auto manifest = json::read<Manifest>(document->root());
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
  EXPECT_EQ(manifest->version, "1.2.0+b.5");

  const std::string compact = json::to_compact_string(document->value());
  EXPECT_EQ(compact,
            "{\"n\":[1,-2,2.5,1.0,18446744073709551615,0],\"nested\":{\"x\":{},\"y\":[]},"
            "\"notes\":\"fixes\\n\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\",\"platforms\":{\"w\":"
            "{\"signature\":\"s\",\"url\":\"u\"}},\"version\":\"1.2.0+b.5\"}");
  // Stored and read back later: the same value, readable the same way.
  auto reread = json::parse(compact);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(*reread, document->value());
  // Both layouts must read back as the same value, so it does not matter which of them was stored.
  EXPECT_EQ(json::parse(json::to_pretty_string(document->value())), reread);
  // Reads from a plain value and not from a document's root; the same read_json serves both.
  auto from_value = json::read<Manifest>(*reread);
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(from_value->platforms->at("w").url, "u");
}

// --- A window-state-like file: an object of label -> record with ten required fields. --------

struct WindowState {
  // These defaults never stand in for a missing key, since the reader below requires all ten
  // fields.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// Member types decide the accepted range: width and height reject negative numbers, positions take
// the full i32 range.
Result<void> read_json(json::Node node, WindowState& out) {
  json::Fields fields(node);
  fields.required("width", out.width);
  fields.required("height", out.height);
  fields.required("x", out.x);
  fields.required("y", out.y);
  fields.required("prev_x", out.prev_x);
  fields.required("prev_y", out.prev_y);
  fields.required("maximized", out.maximized);
  fields.required("visible", out.visible);
  fields.required("decorated", out.decorated);
  fields.required("fullscreen", out.fullscreen);
  return fields.finish();
}

// The file lists the keys in this order, which is why it is built as an OrderedValue.
json::OrderedValue to_json(const WindowState& s) {
  return {{"width", s.width},
          {"height", s.height},
          {"x", s.x},
          {"y", s.y},
          {"prev_x", s.prev_x},
          {"prev_y", s.prev_y},
          {"maximized", s.maximized},
          {"visible", s.visible},
          {"decorated", s.decorated},
          {"fullscreen", s.fullscreen}};
}

using WindowStates = std::map<std::string, WindowState>;

TEST(JsonWindowStateFile, WritesTheFixedPrettyLayoutAndReadsItBack) {
  const WindowStates table = {
      {"main", {1280, 800, -8, 1440, 100, -2147483648, true, false, true, false}},
  };
  json::OrderedValue file = json::OrderedValue::object();
  // Stores each record under its label. The members keep the order in which to_json lists them,
  // whereas a plain json::Value would sort them.
  for (const auto& [label, state] : table) file[label] = to_json(state);
  const std::string text = json::to_pretty_string(file);
  // The layout is fixed to the byte: two spaces per level, one member per line, and no newline
  // after the closing brace.
  EXPECT_EQ(text, R"({
  "main": {
    "width": 1280,
    "height": 800,
    "x": -8,
    "y": 1440,
    "prev_x": 100,
    "prev_y": -2147483648,
    "maximized": true,
    "visible": false,
    "decorated": true,
    "fullscreen": false
  }
})");
  EXPECT_EQ(json::parse_as<WindowStates>(text), table);
  EXPECT_EQ(json::to_pretty_string(json::OrderedValue::object()), "{}");
  EXPECT_EQ(json::parse_as<WindowStates>("{}"), WindowStates{});
}

// One record with one field replaced (or dropped, for an empty value), plus extra members.
std::string state_file(std::string_view key, std::string_view value, std::string_view extra = "") {
  constexpr std::string_view kFields[][2] = {
      {"width", "800"},
      {"height", "600"},
      {"x", "10"},
      {"y", "20"},
      {"prev_x", "10"},
      {"prev_y", "20"},
      {"maximized", "false"},
      {"visible", "true"},
      {"decorated", "true"},
      {"fullscreen", "false"},
  };
  std::string record;
  for (const auto& [name, default_value] : kFields) {
    // A key that matches no field, such as "", leaves the defaults as they are. The value goes in
    // as raw JSON text, so the caller must supply the quotes of a string: "800" in quotes tests
    // the type, without them the number.
    const std::string_view v = name == key ? value : default_value;
    if (v.empty()) continue;
    // The comma depends on what was written so far and not on the position, so the record stays
    // valid when its first field, "width", is dropped.
    if (!record.empty()) record += ", ";
    record += "\"" + std::string(name) + "\": " + std::string(v);
  }
  // Appended without comparing keys, so an extra "width": 800 yields a record with that key twice.
  if (!extra.empty()) record += ", " + std::string(extra);
  return R"({"main": {)" + record + "}}";
}

TEST(JsonWindowStateFile, ChecksEveryFieldStrictly) {
  // The accepted rows sit on the limits, such as 4294967295 for u32, and the refused ones a single
  // step beyond, such as 4294967296. Any number with a fraction or an exponent is a floating-point
  // number and is refused even when whole: 8e2 is reported as 800.0. An unknown "title" given
  // twice is no error, and "Width" is a different key from "width".
  const struct {
    std::string text;
    std::string_view message;  // empty: reads
  } cases[] = {
      {state_file("", ""), ""},
      {state_file("width", "4294967295"), ""},
      {state_file("width", "0"), ""},
      {state_file("x", "-2147483648"), ""},
      {state_file("x", "2147483647"), ""},
      {state_file("", "", R"("title": "a", "title": "b", "Width": 1)"), ""},
      {state_file("prev_y", ""), "missing field `prev_y`"},
      {state_file("fullscreen", ""), "missing field `fullscreen`"},
      {state_file("width", "-1"), "invalid value: integer `-1`, expected u32"},
      {state_file("width", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {state_file("x", "2147483648"), "invalid value: integer `2147483648`, expected i32"},
      {state_file("x", "-2147483649"), "invalid value: integer `-2147483649`, expected i32"},
      {state_file("width", "1.5"), "invalid type: floating point `1.5`, expected u32"},
      {state_file("width", "800.0"), "invalid type: floating point `800.0`, expected u32"},
      {state_file("width", "8e2"), "invalid type: floating point `800.0`, expected u32"},
      {state_file("width", R"("800")"), R"(invalid type: string "800", expected u32)"},
      {state_file("height", "null"), "invalid type: null, expected u32"},
      {state_file("y", "{}"), "invalid type: object, expected i32"},
      {state_file("maximized", "0"), "invalid type: integer `0`, expected a boolean"},
      {state_file("visible", R"("true")"), R"(invalid type: string "true", expected a boolean)"},
      {state_file("", "", R"("width": 800)"), "duplicate field `width`"},
      {state_file("", "", R"("fullscreen": false)"), "duplicate field `fullscreen`"},
      {R"({"main": []})", "invalid type: array, expected an object"},
      {R"([])", "invalid type: array, expected an object"},
      {R"({"main": {}, "main": {}})", "duplicate key `main`"},
  };
  for (const auto& c : cases) {
    auto table = json::parse_as<WindowStates>(c.text);
    if (c.message.empty()) {
      // The streamed table.error() is evaluated only when the expectation fails, which is when an
      // error exists.
      EXPECT_TRUE(table.has_value()) << c.text << ": " << table.error().message;
    } else {
      ASSERT_FALSE(table.has_value()) << c.text;
      EXPECT_EQ(table.error().message, c.message) << c.text;
    }
  }
}

// --- A bridge-message-like record: a raw payload, and an optional object with defaults. -------

struct Options {
  std::map<std::string, std::string> headers;
  // Keeps its default when the key is absent. Being a plain bool and not an optional, it refuses
  // null.
  bool custom_protocol_ipc_blocked = false;
};

Result<void> read_json(json::Node node, Options& out) {
  json::Fields fields(node);
  fields.optional("headers", out.headers);
  fields.optional("customProtocolIpcBlocked", out.custom_protocol_ipc_blocked);
  return fields.finish();
}

struct Message {
  std::string cmd;
  std::uint32_t callback = 0;
  // Accepts any JSON value. As a required field it must be present, but null is a valid payload
  // and differs from a missing one.
  json::Value payload;
  Options options;
};

Result<void> read_json(json::Node node, Message& out) {
  json::Fields fields(node);
  fields.required("cmd", out.cmd);
  fields.required("callback", out.callback);
  fields.required("payload", out.payload);
  // May be left out, and the defaults of Options then apply. An explicit null is refused, because
  // an Options must be an object.
  fields.optional("options", out.options);
  return fields.finish();
}

TEST(JsonMessageRecord, KeepsTheRawPayloadAndDefaultsWhatIsAbsent) {
  // The callback is the largest u32, 2^32 - 1, and the payload holds a nested array and a repeated
  // key.
  auto m = json::parse_as<Message>(
      R"({"cmd": "plugin:window|minimize", "callback": 4294967295,
          "payload": {"b": [1, {"c": null}], "a": "x", "a": "y"}})");
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(m->callback, 4294967295u);
  // A raw value is not a typed read: a key given twice keeps its last value, as in parse.
  EXPECT_EQ(json::to_compact_string(m->payload), R"({"a":"y","b":[1,{"c":null}]})");
  EXPECT_FALSE(m->options.custom_protocol_ipc_blocked);
  EXPECT_TRUE(m->options.headers.empty());

  // The assignment replaces the whole record, so nothing of the first message can make the checks
  // below succeed.
  m = json::parse_as<Message>(
      R"({"cmd": "c", "callback": 1, "payload": null,
          "options": {"headers": {"X-A": "1"}, "customProtocolIpcBlocked": true}})");
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_TRUE(m->payload.is_null());
  EXPECT_TRUE(m->options.custom_protocol_ipc_blocked);
  EXPECT_EQ(m->options.headers.at("X-A"), "1");

  // Problems inside the nested options come out with the same plain wording as those of the
  // message itself; the message does not say where they were.
  const struct {
    std::string_view text;
    std::string_view message;
  } errors[] = {
      {R"({"cmd": "c", "callback": 1})", "missing field `payload`"},
      {R"({"cmd": "c", "callback": "1", "payload": 0})",
       R"(invalid type: string "1", expected u32)"},
      {R"({"cmd": "c", "callback": 1, "payload": 0, "options": null})",
       "invalid type: null, expected an object"},
      {R"({"cmd": "c", "callback": 1, "payload": 0,
           "options": {"customProtocolIpcBlocked": null}})",
       "invalid type: null, expected a boolean"},
      {R"({"cmd": "c", "callback": 1, "payload": 0, "options": {"headers": {"a": 1}}})",
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : errors) {
    auto bad = json::parse_as<Message>(c.text);
    ASSERT_FALSE(bad.has_value()) << c.text;
    EXPECT_EQ(bad.error().message, c.message) << c.text;
  }
}

// --- Value readers ------------------------------------------------------------------------------

template <class T>
std::string error_of(std::string_view text) {
  // A text that was read gives "(read)", so comparing it with an expected message fails cleanly
  // instead of asking a successful result for its error.
  auto r = json::parse_as<T>(text);
  return r.has_value() ? "(read)" : r.error().message;
}

TEST(JsonValues, IntegersAreRangeCheckedForTheirType) {
  // The largest u64, 2^64 - 1. It must not pass through a double, which could not hold it exactly.
  EXPECT_EQ(json::parse_as<std::uint64_t>("18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(json::parse_as<std::uint64_t>("0"), 0u);
  EXPECT_EQ(error_of<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64");
  // Past u64 the parser keeps a floating-point number.
  EXPECT_EQ(error_of<std::uint64_t>("18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e+19`, expected u64");
  EXPECT_EQ(json::parse_as<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(json::parse_as<std::int64_t>("9223372036854775807"), INT64_MAX);
  // 2^63 is one more than i64 can hold but still fits u64. The parser therefore has an exact
  // integer, and the complaint is about the value and not about the type.
  EXPECT_EQ(error_of<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(json::parse_as<std::int32_t>("-2147483648"), INT32_MIN);
  EXPECT_EQ(error_of<std::int32_t>("-2147483649"),
            "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(error_of<std::uint8_t>("256"), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(error_of<std::uint32_t>("true"), "invalid type: boolean `true`, expected u32");
  // Values made in code hold non-negative numbers as signed; they read the same.
  EXPECT_EQ(json::read<std::uint32_t>(json::Value(7)), 7u);
  // The reverse case: an unsigned value read into a signed type, which works as long as the number
  // fits.
  EXPECT_EQ(json::read<std::int32_t>(json::Value(7u)), 7);
  EXPECT_EQ(json::read<std::uint32_t>(json::Value(-7)).error().message,
            "invalid value: integer `-7`, expected u32");
}

TEST(JsonValues, NullOptionalAndDefaults) {
  struct Record {
    // Read with required into an optional: the key must be there, but its value may be null.
    std::optional<std::string> must_be_present;
    std::optional<std::uint32_t> may_be_absent;
    std::uint32_t with_default = 42;
  };
  // Record is local to the test and a function body cannot define a read_json function, so this
  // lambda walks the fields by hand. Errors from parsing and from finish leave by the same route.
  const auto read = [](std::string_view text) -> Result<Record> {
    auto document = json::parse_document(text);
    if (!document) return std::unexpected(document.error());
    Record r;
    json::Fields fields(document->root());
    fields.required("a", r.must_be_present);
    fields.optional("b", r.may_be_absent);
    fields.optional("c", r.with_default);
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    return r;
  };
  auto r = read(R"({"a": null})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->must_be_present, std::nullopt);
  EXPECT_EQ(r->may_be_absent, std::nullopt);
  EXPECT_EQ(r->with_default, 42u);

  // A null for "b" gives an empty optional, just as an absent key does, while the 7 for "c"
  // overrides the default of 42.
  r = read(R"({"a": "x", "b": null, "c": 7})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->must_be_present, "x");
  EXPECT_EQ(r->may_be_absent, std::nullopt);
  EXPECT_EQ(r->with_default, 7u);

  EXPECT_EQ(read(R"({"b": 1})").error().message, "missing field `a`");
  // "c" may be absent but not null, because its type is a plain integer.
  EXPECT_EQ(read(R"({"a": null, "c": null})").error().message, "invalid type: null, expected u32");
  EXPECT_EQ(read(R"({"a": null, "b": -1})").error().message,
            "invalid value: integer `-1`, expected u32");
  // The first problem is the one reported.
  EXPECT_EQ(read(R"({"b": -1})").error().message, "missing field `a`");
}

TEST(JsonValues, ArraysAndDoubles) {
  EXPECT_EQ(json::parse_as<std::vector<std::int32_t>>("[1, -2, 3]"),
            (std::vector<std::int32_t>{1, -2, 3}));
  EXPECT_EQ(json::parse_as<std::vector<std::string>>("[]"), std::vector<std::string>{});
  // The first element that does not fit refuses the whole array, so no partial vector is returned.
  EXPECT_EQ(error_of<std::vector<std::int32_t>>("[1, \"2\"]"),
            R"(invalid type: string "2", expected i32)");
  EXPECT_EQ(error_of<std::vector<std::int32_t>>("{}"), "invalid type: object, expected an array");
  // Whole numbers are accepted where a double is wanted; the opposite direction, 1.0 for an
  // integer, is refused.
  EXPECT_EQ(json::parse_as<double>("1"), 1.0);
  EXPECT_EQ(json::parse_as<double>("-2.5e-1"), -0.25);
  EXPECT_EQ(error_of<double>("\"1\""), R"(invalid type: string "1", expected f64)");
}

TEST(JsonValues, LongStringsAreShortenedInMessages) {
  // The cut falls inside the two bytes of "é", so it moves back before them.
  const std::string text = "\"" + std::string(99, 'a') + "\xC3\xA9" + std::string(500, 'b') + "\"";
  // The first 100 bytes would be 99 letters and the lone byte C3. Moving the cut back by one
  // leaves the 99 letters, so the message holds no broken character.
  const std::string message = error_of<std::uint32_t>(text);
  EXPECT_EQ(message, "invalid type: string \"" + std::string(99, 'a') + "\"..., expected u32");
}

// --- Duplicates ---------------------------------------------------------------------------------

TEST(JsonDuplicates, AreRecordedPerObjectAndTheLastValueIsKept) {
  EXPECT_EQ(json::to_compact_string(*json::parse(R"({"a": 1, "a": 2})")), R"({"a":2})");

  auto document = json::parse_document(R"({"x": {"a": 1, "a": 2}, "y": {"a": 1}, "a": 0})");
  ASSERT_TRUE(document.has_value());
  const json::Value& root = document->value();
  // The root has "a" once; the two inside "x" belong to that object alone.
  EXPECT_FALSE(document->root().has_duplicate("a"));
  // The map is typed, but its values are raw, so the repeated key inside "x" does not refuse the
  // read. The Nested read further down looks into "x" with a type and does refuse it.
  auto x = json::read<std::map<std::string, json::Value>>(document->root());
  ASSERT_TRUE(x.has_value());
  // A standalone Value has nothing to report.
  EXPECT_FALSE(json::Node(root.at("x")).has_duplicate("a"));
  using Nested = std::map<std::string, std::map<std::string, int>>;
  EXPECT_EQ(error_of<Nested>(R"({"x": {"a": 1, "a": 2}, "y": {"a": 1}})"), "duplicate key `a`");
  // The same key in two sibling objects is not a duplicate.
  EXPECT_EQ(json::parse_as<Nested>(R"({"y": {"a": 1}, "x": {"b": 1}})")->at("y").at("a"), 1);
}

// An object replaced by a later value of its key takes its record of duplicates with it; objects
// made later, which may land in its memory, have none.
struct Laters {
  std::vector<std::map<std::string, int>> items;
};

// Used by the reader and by the test that builds the text; both must agree, or a "later" field
// would be missing.
constexpr int kLaters = 50;

Result<void> read_json(json::Node node, Laters& out) {
  json::Fields fields(node);
  // Creates the maps before the loop, since each call of required writes into an existing element.
  out.items.resize(kLaters);
  for (int i = 0; i < kLaters; ++i) fields.required("later" + std::to_string(i), out.items[i]);
  return fields.finish();
}

TEST(JsonDuplicates, DoNotOutliveTheObjectThatHadThem) {
  std::string text = "{";
  for (int i = 0; i < kLaters; ++i) {
    // Each round adds an object with a repeated key, replaces it with 0, and then adds a new
    // object. If duplicates were remembered by address and not forgotten with the object, a later
    // one could inherit them and be refused as having the duplicate key `k`. The root's own
    // repeated "junk" does no harm, because the reader never asks for that field.
    text +=
        R"("junk": {"k": 1, "k": 2}, "junk": 0, "later)" + std::to_string(i) + R"(": {"k": 3}, )";
  }
  // Each round leaves a trailing comma, so one more member is needed before the closing brace.
  text += R"("end": 0})";
  auto laters = json::parse_as<Laters>(text);
  ASSERT_TRUE(laters.has_value()) << laters.error().message;
  for (const auto& later : laters->items) EXPECT_EQ(later.at("k"), 3);
}

// --- Parsing ------------------------------------------------------------------------------------

TEST(JsonParse, ErrorsNameTheProblemAndThePosition) {
  const struct {
    std::string_view text;
    std::string_view position;
    std::string_view problem;
  } cases[] = {
      {"", "line 1, column 1", "unexpected end of input"},
      {"   ", "line 1, column 4", "unexpected end of input"},
      {R"({"a": 1,})", "line 1, column 9", "unexpected '}'; expected string literal"},
      {R"({"a": 1} x)", "line 1, column 10", "expected end of input"},
      {"[1] [2]", "line 1, column 5", "expected end of input"},
      {"[1,\n2,\n", "line 3, column 1", "unexpected end of input"},
      {"{'a': 1}", "line 1, column 2", "invalid literal"},
      {"/* comment */ 1", "line 1, column 1", "invalid literal"},
      {"NaN", "line 1, column 1", "invalid literal"},
      {"[01]", "line 1, column 3", "expected ']'"},
      {"\"\xFF\"", "line 1, column 2", "ill-formed UTF-8 byte"},
      {"\"a\nb\"", "line 2, column 0", "control character U+000A (LF) must be escaped"},
      {R"("\ud800")", "line 1, column 8", "surrogate U+D800..U+DBFF must be followed"},
      {"1e999", "line 1, column 5", "number overflow parsing '1e999'"},
      {"[1e999]", "line 1, column 6", "number overflow"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    const std::string& message = v.error().message;
    // The position has to match exactly, but the problem only as a part of the message, since the
    // rest of the wording is not fixed here.
    EXPECT_TRUE(message.starts_with("parse error at " + std::string(c.position) + ": "))
        << c.text << " -> " << message;
    EXPECT_NE(message.find(c.problem), std::string::npos) << c.text << " -> " << message;
    // Both entry points must report the same error for the same text.
    EXPECT_EQ(json::parse_document(c.text).error(), v.error());
  }
}

// Messages may go to a log line or into a page: one line of printable ASCII, of modest length,
// whatever the input held.
TEST(JsonParse, ErrorMessagesStayShortAndPrintable) {
  // The inputs put pressure on length and on content: a very long string before the error, a
  // cut-off UTF-8 sequence, a character outside ASCII followed by DEL, and a NUL. The last needs
  // its explicit length of 3, because a C string would end at the NUL.
  const std::string inputs[] = {
      "\"" + std::string(100000, 'x') + "\x01\"",
      "[\"" + std::string(5000, 'x') + "\xC3\"]",
      "{\"\xE2\x82\xAC\": \n\x7F}",
      std::string("[\0]", 3),
  };
  for (const auto& text : inputs) {
    auto v = json::parse(text);
    ASSERT_FALSE(v.has_value());
    const std::string& message = v.error().message;
    EXPECT_LT(message.size(), 300u) << message;
    for (char c : message) {
      // Works whether char is signed or not: a byte of 0x80 or more is then either negative or
      // above 0x7f, and fails the check both ways.
      EXPECT_TRUE(c >= 0x20 && c < 0x7f) << message;
    }
  }
}

TEST(JsonParse, RefusesNestingDeeperThanTheLimit) {
  // Builds a text with exactly the given number of levels. For objects with depth 2 the loop
  // writes {"k":{"k": and the resize removes the last four characters, "k": with its quotes, which
  // leaves {"k":{ and then }} closes it.
  const auto nested = [](std::size_t depth, char open, char close, std::string_view inner) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
      text += open;
      if (open == '{') text += "\"k\":";
    }
    if (open == '{') text.resize(text.size() - 4);  // the innermost object is empty
    text += inner;
    text.append(depth, close);
    return text;
  };
  // The limit itself is still accepted, and one level more is refused. Arrays and objects count
  // alike.
  EXPECT_TRUE(json::parse(nested(json::kMaxDepth, '[', ']', "1")).has_value());
  EXPECT_TRUE(json::parse(nested(json::kMaxDepth, '{', '}', "")).has_value());
  const std::string too_deep = "nesting too deep: more than " + std::to_string(json::kMaxDepth) +
                               " levels of arrays and objects";
  EXPECT_EQ(json::parse(nested(json::kMaxDepth + 1, '[', ']', "1")).error().message, too_deep);
  EXPECT_EQ(json::parse(nested(json::kMaxDepth + 1, '{', '}', "")).error().message, too_deep);
  // None of these brackets is ever closed, yet the depth is reported and not the missing end, so
  // the check must act while the text is being read.
  EXPECT_EQ(json::parse(std::string(1'000'000, '[')).error().message, too_deep);
}

TEST(JsonParse, AcceptsWhiteSpaceAroundOneValueAndALeadingByteOrderMark) {
  // The expected texts show what writing changes: the byte order mark is gone, \/ becomes a plain
  // slash while the NUL stays escaped, and 1E2, a floating-point number, is written as 100.0.
  const struct {
    std::string_view text;
    std::string_view compact;
  } cases[] = {
      {" \t\r\n{ \"a\" : [ 1 , true , null ] }\n", R"({"a":[1,true,null]})"},
      {"\xEF\xBB\xBF{}", "{}"},
      {"\"\\u0000\\/\"", "\"\\u0000/\""},
      {"-0", "0"},
      {"1E2", "100.0"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message;
    EXPECT_EQ(json::to_compact_string(*v), c.compact) << c.text;
  }
}

// parse never throws and never crashes, and whatever it accepts survives a write and a re-read.
TEST(JsonParse, AnyBytesGiveAValueOrAnError) {
  // A fixed seed gives the same inputs on each run, so a failure can be repeated. The plain
  // remainder further down keeps it so, since the results of the standard distributions differ
  // between libraries.
  std::mt19937 random(20240501);
  // Made of characters that JSON uses, plus a few bytes it does not allow, so that short random
  // texts come near valid input often enough.
  constexpr std::string_view kAlphabet = "{}[]:,\"\\ntrufalse0123456789.-+eE \x01\x80\xC3\xA9\xFF";
  std::vector<std::string> inputs;
  // Each possible byte on its own, among them the digits, which are valid documents.
  for (int b = 0; b < 256; ++b) inputs.emplace_back(1, static_cast<char>(b));
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const auto length = random() % 24;
    for (unsigned k = 0; k < length; ++k) text += kAlphabet[random() % kAlphabet.size()];
    inputs.push_back(std::move(text));
  }
  int accepted = 0;
  for (const auto& text : inputs) {
    auto v = json::parse(text);
    if (!v) {
      EXPECT_FALSE(v.error().message.empty());
      continue;
    }
    ++accepted;
    // Comparing with v itself checks two things at once: that the written text parses, and that it
    // gives the same value.
    EXPECT_EQ(json::parse(json::to_compact_string(*v)), v) << text;
    EXPECT_EQ(json::parse(json::to_pretty_string(*v)), v) << text;
    (void)json::parse_as<Manifest>(text);
    (void)json::parse_as<WindowStates>(text);
  }
  // Guards against a parser that refuses everything, with which the round-trip checks above would
  // never run.
  EXPECT_GT(accepted, 0);
}

// --- Writers ------------------------------------------------------------------------------------

TEST(JsonWrite, CompactAndPrettyLayouts) {
  // Dereferenced without a check because the literal is valid JSON.
  const auto value = *json::parse(R"({"b": [1, {}, [], "x"], "a": {"c": null}, "d": {}})");
  EXPECT_EQ(json::to_compact_string(value), R"({"a":{"c":null},"b":[1,{},[],"x"],"d":{}})");
  // Empty arrays and objects stay on one line in the pretty layout too, and keys are sorted at
  // each level.
  EXPECT_EQ(json::to_pretty_string(value), R"({
  "a": {
    "c": null
  },
  "b": [
    1,
    {},
    [],
    "x"
  ],
  "d": {}
})");
  EXPECT_EQ(json::to_pretty_string(json::Value::object()), "{}");
  EXPECT_EQ(json::to_pretty_string(json::Value::array()), "[]");
  EXPECT_EQ(json::to_compact_string(json::Value::object()), "{}");
  EXPECT_EQ(json::to_pretty_string(json::Value("a\"\n\x01")), R"("a\"\n\u0001")");
}

TEST(JsonWrite, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // The nested braces make an object with one member. Its key ends in a byte that never occurs in
  // UTF-8, its value in a lead byte without its continuation, and each becomes one U+FFFD, the
  // bytes EF BF BD, instead of failing the write.
  const json::Value value = {{"k\xFF", "a\xC3"}};
  EXPECT_EQ(json::to_compact_string(value), "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD\"}");
  EXPECT_EQ(json::to_pretty_string(value), "{\n  \"k\xEF\xBF\xBD\": \"a\xEF\xBF\xBD\"\n}");
}

}  // namespace
}  // namespace zentik
