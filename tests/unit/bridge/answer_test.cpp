/*
 * Pins the exact form in which a command's result or failure reaches the page. One half covers
 * answers to scheme requests, comparing status, headers and body as a whole; the other covers
 * answers to messages, which are JavaScript text to run in the page. Both start from the same kind
 * of result, so a change to how a body is encoded may need new expectations in each half.
 */
#include "bridge/answer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zentik::bridge {
namespace {

// A repeated header name fails the test here, since the map would otherwise hide it. The order of
// headers is lost, so the cases do not depend on it.
std::map<std::string, std::string> headers_of(const shell::SchemeResponse& response) {
  std::map<std::string, std::string> headers;
  for (const auto& header : response.headers) {
    EXPECT_TRUE(headers.emplace(header.name, header.value).second) << "twice: " << header.name;
  }
  return headers;
}

std::string body_of(const shell::SchemeResponse& response) {
  return {response.body.begin(), response.body.end()};
}

using Headers = std::map<std::string, std::string>;

struct SchemeCase {
  std::string name;
  shell::SchemeResponse response;
  int status;
  Headers headers;
  std::string body;
};

class SchemeAnswer : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(SchemeAnswer, HasItsStatusHeadersAndBody) {
  const SchemeCase& c = GetParam();
  EXPECT_EQ(c.response.status, c.status);
  EXPECT_EQ(headers_of(c.response), c.headers);
  EXPECT_EQ(body_of(c.response), c.body);
}

// Error and preflight answers carry these headers too. Under CORS a browser keeps a cross-origin
// response from the page's script without the first, and hides `Velto-Response` from it without
// the second.
Headers with_cors(Headers headers) {
  headers.emplace("Access-Control-Allow-Origin", "*");
  headers.emplace("Access-Control-Expose-Headers", "Velto-Response");
  return headers;
}

// A failed command still has status 200; `Velto-Response` is what tells the page that it failed.
// Statuses 405 and 500 go with plain text and lack that header.
INSTANTIATE_TEST_SUITE_P(
    Answers, SchemeAnswer,
    ::testing::Values(
        SchemeCase{"json", scheme_answer(Body(json::Value{{"a", 1}})), 200,
                   with_cors({{"Velto-Response", "ok"}, {"Content-Type", "application/json"}}),
                   R"({"a":1})"},
        SchemeCase{"null", scheme_answer(Body(json::Value())), 200,
                   with_cors({{"Velto-Response", "ok"}, {"Content-Type", "application/json"}}),
                   "null"},
        SchemeCase{
            "raw", scheme_answer(Body(Bytes{'h', 'i'})), 200,
            with_cors({{"Velto-Response", "ok"}, {"Content-Type", "application/octet-stream"}}),
            "hi"},
        SchemeCase{"failure", scheme_answer(fail("Command plugin:event|listen not allowed by ACL")),
                   200,
                   with_cors({{"Velto-Response", "error"}, {"Content-Type", "application/json"}}),
                   R"("Command plugin:event|listen not allowed by ACL")"},
        SchemeCase{"not allowed", scheme_text_response(405, "only POST and OPTIONS are allowed"),
                   405, with_cors({{"Content-Type", "text/plain"}}),
                   "only POST and OPTIONS are allowed"},
        SchemeCase{"parse error", scheme_text_response(500, "missing Origin header"), 500,
                   with_cors({{"Content-Type", "text/plain"}}), "missing Origin header"},
        SchemeCase{"preflight", scheme_preflight_response(), 200,
                   with_cors({{"Access-Control-Allow-Headers", "*"}}), ""}),
    [](const auto& row) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they must be
      // unique: `not allowed` becomes `not_allowed`.
      std::string name = row.param.name;
      std::ranges::replace(name, ' ', '_');
      return name;
    });

// Id 11 is called on success and 22 on failure. Raw bytes are written as an array of numbers, here
// with both ends of the byte range.
TEST(MessageAnswer, RunsTheCallbackOrTheErrorCallback) {
  EXPECT_EQ(callback_script(Body(json::Value{{"a", "b"}}), 11, 22),
            R"(window.__VELTO_INTERNALS__.runCallback(11, {"a":"b"}))");
  EXPECT_EQ(callback_script(Body(Bytes{0, 7, 255}), 11, 22),
            "window.__VELTO_INTERNALS__.runCallback(11, [0,7,255])");
  EXPECT_EQ(callback_script(fail("window not found"), 11, 22),
            R"(window.__VELTO_INTERNALS__.runCallback(22, "window not found"))");
}

TEST(MessageAnswer, ParseErrorsGoToTheConsoleAsAString) {
  EXPECT_EQ(console_error_script("missing field `cmd`"), R"(console.error("missing field `cmd`"))");
  // The quote and the line feed must be escaped, as either would end the JavaScript string early.
  EXPECT_EQ(console_error_script("a\"b\n</script>"), R"(console.error("a\"b\n</script>"))");
}

}  // namespace
}  // namespace zentik::bridge
