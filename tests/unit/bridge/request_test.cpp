/*
 * Checks the two ways in which a page's command call reaches the bridge. parse_scheme_request
 * reads a request to the private scheme: the command from the path, the key, origin and callback
 * ids from headers, and the arguments from the body. parse_message reads the same parts from one
 * JSON text, with the page's URL passed in beside it. The scheme tests start from a request that
 * parses and then change parts of it, so a failure points to the part that was changed. Error
 * texts are compared in full, except for those that come from the JSON parser.
 */
#include "bridge/request.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace zentik::bridge {
namespace {

// Turns text into the unsigned bytes a request body is made of, byte by byte and without a
// terminating zero.
std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// The common starting point, returned fresh on each call so that tests can alter it freely. The
// path is percent-encoded, with %3A for ":" and %7C for "|", and the callback id is the largest
// 32-bit number, so a successful parse also proves the upper limit.
shell::SchemeRequest valid_request() {
  shell::SchemeRequest request;
  request.method = "POST";
  request.uri = "ipc://localhost/plugin%3Awindow%7Cminimize";
  request.headers = {
      {"Content-Type", "application/json"},
      {"Velto-Invoke-Key", "0123456789abcdefghij"},
      {"Origin", "https://app.zentik.test"},
      {"Velto-Callback", "4294967295"},
      {"Velto-Error", "7"},
  };
  request.body = bytes(R"({"label":"main"})");
  return request;
}

// Finds the header by its exact spelling, unlike the parser, which ignores case. The header has to
// exist: a misspelt name fails the test here instead of leaving the request unchanged.
void set_header(shell::SchemeRequest& request, std::string_view name, std::string value) {
  auto it = std::ranges::find_if(request.headers, [name](const auto& h) { return h.name == name; });
  ASSERT_NE(it, request.headers.end());
  it->value = std::move(value);
}

// Does nothing if no header has that exact name, so the spelling must match that of
// valid_request().
void remove_header(shell::SchemeRequest& request, std::string_view name) {
  std::erase_if(request.headers, [name](const auto& h) { return h.name == name; });
}

TEST(SchemeRequest, ParsesAValidCall) {
  auto call = parse_scheme_request(valid_request());
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->cmd, "plugin:window|minimize");
  EXPECT_EQ(call->invoke_key, "0123456789abcdefghij");
  // The URL comes from the Origin header, which has no path, so the parsed form ends in "/".
  EXPECT_EQ(call->url.href(), "https://app.zentik.test/");
  EXPECT_EQ(call->callback, 4294967295u);
  EXPECT_EQ(call->error, 7u);
  EXPECT_EQ(std::get<json::Value>(call->body), json::Value({{"label", "main"}}));
  // Header names are stored in lower case whatever the request used, and lookups have to use that
  // form.
  EXPECT_EQ(call->headers.at("velto-error"), "7");
}

TEST(SchemeRequest, HeaderNamesIgnoreCase) {
  shell::SchemeRequest request = valid_request();
  for (auto& header : request.headers) {
    std::ranges::transform(header.name, header.name.begin(),
                           [](char c) { return static_cast<char>(std::tolower(c)); });
  }
  auto call = parse_scheme_request(request);
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->callback, 4294967295u);
}

// A request URI and the command name that must come out of it.
struct KeyCase {
  std::string uri;
  std::string key;
};

class CommandKey : public ::testing::TestWithParam<KeyCase> {};

// Only the URI differs from the valid request, and the parse must succeed for each of these paths,
// since no path counts as an error.
TEST_P(CommandKey, ComesFromThePath) {
  shell::SchemeRequest request = valid_request();
  request.uri = GetParam().uri;
  auto call = parse_scheme_request(request);
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->cmd, GetParam().key);
}

// The scheme's own form and its http host form give the same command, and the query and fragment
// are cut off. For invalid UTF-8, the unfinished pair %E2%82 becomes one replacement character,
// whereas %ED%A0%80, an encoded surrogate, becomes three, one for each byte. An empty path gives
// an empty command name.
INSTANTIATE_TEST_SUITE_P(
    Paths, CommandKey,
    ::testing::Values(KeyCase{"http://ipc.localhost/plugin%3Awindow%7Cclose",
                              "plugin:window|close"},
                      KeyCase{"ipc://localhost/plugin:window|close?x=1#y", "plugin:window|close"},
                      KeyCase{"ipc://localhost/greet%20me", "greet me"},
                      KeyCase{"ipc://localhost/%C3%BC", "\xC3\xBC"},
                      // Invalid UTF-8 is replaced, sequence by sequence.
                      KeyCase{"ipc://localhost/a%FFb",
                              "a\xEF\xBF\xBD"
                              "b"},
                      KeyCase{"ipc://localhost/%E2%82x", "\xEF\xBF\xBDx"},
                      KeyCase{"ipc://localhost/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      // A "%" without two hex digits stays.
                      KeyCase{"ipc://localhost/100%zz%4", "100%zz%4"},
                      KeyCase{"ipc://localhost/", ""}, KeyCase{"ipc://localhost", ""}));

// Every check in its order: a request broken in every way reports the first problem; mending
// that one brings out the next.
TEST(SchemeRequest, ChecksInTheFixedOrder) {
  shell::SchemeRequest request = valid_request();
  request.uri = "ipc://localhost/%FF";  // still a key: the path never fails
  set_header(request, "Content-Type", "nonsense");
  remove_header(request, "Velto-Invoke-Key");
  remove_header(request, "Origin");
  remove_header(request, "Velto-Callback");
  remove_header(request, "Velto-Error");

  // Holds the error that the request gives in its present state, and the change that removes just
  // that error.
  struct Step {
    std::string expected;
    std::function<void(shell::SchemeRequest&)> mend;
  };
  // The content type is looked at twice. Its form is checked before anything else, so "nonsense"
  // is reported first, but whether a well-formed type is supported comes last. That is why the
  // first step mends it to text/plain, which stays unnoticed until all the headers are in place.
  const std::vector<Step> steps = {
      {"unknown content type", [](auto& r) { set_header(r, "Content-Type", "text/plain"); }},
      {"missing Velto-Invoke-Key header",
       [](auto& r) {
         // Added with push_back because the header was removed above, and set_header would fail on
         // a missing one.
         r.headers.push_back({"Velto-Invoke-Key", "k"});
       }},
      {"missing Origin header",
       [](auto& r) {
         r.headers.push_back({"Origin", "https://a.test"});
       }},
      {"missing Velto-Callback header",
       [](auto& r) {
         r.headers.push_back({"Velto-Callback", "1"});
       }},
      {"missing Velto-Error header",
       [](auto& r) {
         r.headers.push_back({"Velto-Error", "2"});
       }},
      {"content type text/plain is not implemented",
       [](auto& r) { set_header(r, "Content-Type", "application/octet-stream"); }},
  };
  // The same request is carried through the loop, so the mends add up and each step sees only the
  // problems not yet solved.
  for (const Step& step : steps) {
    auto call = parse_scheme_request(request);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().message, step.expected);
    step.mend(request);
  }
  // With the last step applied nothing is left to report, which shows that the list of checks
  // above is complete for this request.
  EXPECT_TRUE(parse_scheme_request(request));
}

// One change to a valid request and the full error text it must lead to.
struct ErrorCase {
  std::string header;
  std::optional<std::string> value;  // nullopt: the header is removed
  std::string expected;
};

class RequestError : public ::testing::TestWithParam<ErrorCase> {};

// Only one header is touched, so the error cannot stem from another part of the request.
TEST_P(RequestError, HasItsText) {
  const ErrorCase& c = GetParam();
  shell::SchemeRequest request = valid_request();
  if (c.value) {
    set_header(request, c.header, *c.value);
  } else {
    remove_header(request, c.header);
  }
  auto call = parse_scheme_request(request);
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error().message, c.expected);
}

// Each numeric header can fail in three ways: it is missing, it holds bytes that are not plain
// visible text, or it is not a number. Numbers are digits only, so a sign, a leading space and an
// empty value are refused, and so is 4294967296, one more than 32 bits can hold. An unsupported
// content type is named in lower case and without its parameters, so "Text/HTML; charset=utf-8" is
// reported as text/html.
INSTANTIATE_TEST_SUITE_P(
    Headers, RequestError,
    ::testing::Values(
        ErrorCase{"Content-Type", "json", "unknown content type"},
        ErrorCase{"Content-Type", "application/json; charset", "unknown content type"},
        ErrorCase{"Content-Type", "application/json extra", "unknown content type"},
        ErrorCase{"Velto-Invoke-Key", std::nullopt, "missing Velto-Invoke-Key header"},
        ErrorCase{"Velto-Invoke-Key", "key\x01", "Velto invoke key header value must be a string"},
        ErrorCase{"Velto-Invoke-Key", "k\xC3\xBC",
                  "Velto invoke key header value must be a string"},
        ErrorCase{"Origin", std::nullopt, "missing Origin header"},
        ErrorCase{"Origin", "https://a\x7F", "Origin header value must be a string"},
        ErrorCase{"Origin", "null", "Origin header is not a valid URL"},
        ErrorCase{"Origin", "/relative", "Origin header is not a valid URL"},
        ErrorCase{"Velto-Callback", std::nullopt, "missing Velto-Callback header"},
        ErrorCase{"Velto-Callback", "1\xFF", "Velto callback header value must be a string"},
        ErrorCase{"Velto-Callback", "4294967296",
                  "Velto callback header value must be a numeric string"},
        ErrorCase{"Velto-Callback", "12a", "Velto callback header value must be a numeric string"},
        ErrorCase{"Velto-Callback", "", "Velto callback header value must be a numeric string"},
        ErrorCase{"Velto-Callback", "-1", "Velto callback header value must be a numeric string"},
        ErrorCase{"Velto-Callback", "+1", "Velto callback header value must be a numeric string"},
        ErrorCase{"Velto-Callback", " 1", "Velto callback header value must be a numeric string"},
        ErrorCase{"Velto-Error", std::nullopt, "missing Velto-Error header"},
        ErrorCase{"Velto-Error", "\x80", "Velto error header value must be a string"},
        ErrorCase{"Velto-Error", "99999999999",
                  "Velto error header value must be a numeric string"},
        ErrorCase{"Content-Type", "text/plain", "content type text/plain is not implemented"},
        ErrorCase{"Content-Type", "Text/HTML; charset=utf-8",
                  "content type text/html is not implemented"}));

TEST(SchemeRequest, ReadsTheBodyByItsContentType) {
  shell::SchemeRequest request = valid_request();

  // An empty JSON body counts as an empty object, so a command without arguments need not send
  // "{}".
  request.body.clear();
  auto empty = parse_scheme_request(request);
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(std::get<json::Value>(empty->body), json::Value::object());

  // The type is compared without regard to case, and a well-formed parameter, even a quoted one,
  // does not change how the body is read.
  set_header(request, "Content-Type", "Application/JSON; charset=\"utf-8\"");
  request.body = bytes("[1, 2]");
  auto json_body = parse_scheme_request(request);
  ASSERT_TRUE(json_body) << json_body.error().message;
  EXPECT_EQ(std::get<json::Value>(json_body->body), json::Value::array({1, 2}));

  request.body = bytes("{\"a\":");
  auto broken = parse_scheme_request(request);
  ASSERT_FALSE(broken);
  // Only the start of the message is compared, since the rest is the JSON parser's own wording.
  EXPECT_TRUE(broken.error().message.starts_with("parse error at line 1"))
      << broken.error().message;

  // With this type the body is handed on untouched, including the zero byte and the 255, neither
  // of which could stand in JSON text.
  set_header(request, "Content-Type", "application/octet-stream");
  request.body = {0, 1, 255};
  auto raw = parse_scheme_request(request);
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<Bytes>(raw->body), (Bytes{0, 1, 255}));
}

// A content type with a byte such as 0xFF is treated as if the header were absent, and the body
// stays raw bytes even where it holds JSON. This differs from a readable but malformed type, which
// is an error, and from the other headers, where such a byte is an error too.
TEST(SchemeRequest, ContentTypeThatIsNotTextOrMissingMeansBytes) {
  for (bool missing : {true, false}) {
    shell::SchemeRequest request = valid_request();
    if (missing) {
      remove_header(request, "Content-Type");
    } else {
      set_header(request, "Content-Type", "application/json\xFF");
    }
    auto call = parse_scheme_request(request);
    ASSERT_TRUE(call) << call.error().message;
    EXPECT_EQ(std::get<Bytes>(call->body), bytes(R"({"label":"main"})"));
  }
}

// The message form carries no origin, so the caller supplies the page's URL. The static is built
// once and outlives the calls, which makes returning a reference sound.
const url::Url& page() {
  static const url::Url url = *url::Url::parse("https://app.zentik.test/home");
  return url;
}

// The field "extra" is unknown and is ignored. Headers come from inside "options" and are stored
// in lower case, just as for a scheme request, so later code can look them up the same way for
// both forms.
TEST(Message, ParsesTheCallScriptsForm) {
  auto call = parse_message(
      R"({"cmd":"plugin:window|close","callback":1,"error":2,)"
      R"("options":{"headers":{"Velto-Channel-Id":"5"},"customProtocolIpcBlocked":true},)"
      R"("payload":{"label":"main"},"__VELTO_INVOKE_KEY__":"key","extra":0})",
      page());
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->cmd, "plugin:window|close");
  EXPECT_EQ(call->callback, 1u);
  EXPECT_EQ(call->error, 2u);
  EXPECT_EQ(call->invoke_key, "key");
  EXPECT_EQ(call->url.href(), "https://app.zentik.test/home");
  EXPECT_EQ(std::get<json::Value>(call->body), json::Value({{"label", "main"}}));
  EXPECT_EQ(call->headers.at("velto-channel-id"), "5");
  EXPECT_TRUE(call->custom_protocol_ipc_blocked);
}

// Leaving out "options" gives no headers and a false flag. The payload here is present with the
// value null, which is accepted and kept as JSON null; leaving the field out is an error.
TEST(Message, OptionsMayBeMissing) {
  auto call = parse_message(
      R"({"cmd":"x","callback":1,"error":2,"payload":null,"__VELTO_INVOKE_KEY__":"k"})", page());
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_FALSE(call->custom_protocol_ipc_blocked);
  EXPECT_TRUE(call->headers.empty());
  EXPECT_TRUE(std::get<json::Value>(call->body).is_null());
}

// A message text and the full error it must produce.
struct MessageErrorCase {
  std::string text;
  std::string expected;
};

class MessageError : public ::testing::TestWithParam<MessageErrorCase> {};

TEST_P(MessageError, HasItsText) {
  auto call = parse_message(GetParam().text, page());
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error().message, GetParam().expected);
}

// Types are strict: the string "1" is not converted to a number, nor the number 1 to a boolean. A
// number of the right type but out of range, such as -1, is reported as an invalid value and not
// as an invalid type. A field given twice is refused rather than letting one of the two win.
INSTANTIATE_TEST_SUITE_P(
    Texts, MessageError,
    ::testing::Values(
        MessageErrorCase{R"({"callback":1,"error":2,"payload":{},"__VELTO_INVOKE_KEY__":"k"})",
                         "missing field `cmd`"},
        MessageErrorCase{R"({"cmd":"x","callback":"1","error":2,"payload":{},)"
                         R"("__VELTO_INVOKE_KEY__":"k"})",
                         "invalid type: string \"1\", expected u32"},
        MessageErrorCase{R"({"cmd":"x","callback":-1,"error":2,"payload":{},)"
                         R"("__VELTO_INVOKE_KEY__":"k"})",
                         "invalid value: integer `-1`, expected u32"},
        MessageErrorCase{R"({"cmd":"x","callback":1,"error":2,"__VELTO_INVOKE_KEY__":"k"})",
                         "missing field `payload`"},
        MessageErrorCase{R"({"cmd":"x","callback":1,"error":2,"payload":{}})",
                         "missing field `__VELTO_INVOKE_KEY__`"},
        MessageErrorCase{R"({"cmd":"x","cmd":"y","callback":1,"error":2,"payload":{},)"
                         R"("__VELTO_INVOKE_KEY__":"k"})",
                         "duplicate field `cmd`"},
        MessageErrorCase{R"({"cmd":"x","callback":1,"error":2,"payload":{},)"
                         R"("options":{"customProtocolIpcBlocked":1},"__VELTO_INVOKE_KEY__":"k"})",
                         "invalid type: integer `1`, expected a boolean"},
        MessageErrorCase{"[]", "invalid type: array, expected an object"}));

// Text that is not JSON at all fails before any field is looked at, so the missing fields are not
// what gets reported.
TEST(Message, SyntaxErrorsCarryTheParsersMessage) {
  auto call = parse_message("{\"cmd\":", page());
  ASSERT_FALSE(call);
  EXPECT_TRUE(call.error().message.starts_with("parse error at line 1")) << call.error().message;
}

}  // namespace
}  // namespace zentik::bridge
