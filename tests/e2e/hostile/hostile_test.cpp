// Calls a hostile page, or a frame of another origin inside it, can make on both roads of the
// bridge (the private scheme and the message channel), against the real program in the real
// engine: wrong, missing and near-miss invoke keys, command keys that differ from a permitted one
// only in letter case or encoding, malformed headers and bodies, 50 MiB bodies and a flood of
// 10,000 calls. Every call is refused, answered with its exact text, or (with a wrong key) left
// unanswered; the program stays responsive and small, and its key never reaches its output.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/app/app_harness.hpp"

namespace zentik::e2e::app {
namespace {

// Raw calls from a page, past the bridge's own call script: `send` makes one request to the
// private scheme, `post` sends one text over the message channel. Each settles with what came
// back, or with {none: true} when nothing came within `wait` ms.
constexpr const char* kCallScript = R"JS(
const harness = window.__harness;
async function send(call, wait = 2000) {
  const init = { method: call.method || 'POST', headers: call.headers };
  if (call.body !== undefined) init.body = call.body;
  const answer = harness.pageFetch('ipc://localhost/' + call.path, init).then(
    async (response) => ({
      status: response.status,
      type: response.headers.get('Content-Type'),
      response: response.headers.get('Velto-Response'),
      body: await response.text(),
    }),
    (error) => ({ failed: String(error) }));
  if (wait === null) return answer;
  const none = new Promise((resolve) => setTimeout(() => resolve({ none: true }), wait));
  return Promise.race([answer, none]);
}
// `make(ids)` builds the text from the callback ids the page registered (fixed ones in a frame,
// which has no bridge object).
async function post(make, wait = 2000) {
  const internals = window.__VELTO_INTERNALS__;
  const seen = [];
  const ids = internals
    ? { ok: internals.transformCallback((value) => seen.push({ ok: value }), true),
        error: internals.transformCallback((value) => seen.push({ error: value }), true) }
    : { ok: 1, error: 2 };
  const consoleError = console.error;
  console.error = (...args) => seen.push({ console: args.map(String).join(' ') });
  try {
    harness.pageIpc.postMessage(make(ids));
    const deadline = Date.now() + wait;
    while (seen.length === 0 && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  } finally {
    console.error = consoleError;
  }
  return seen.length ? seen[0] : { none: true };
}
)JS";

constexpr const char* kWrongKey = "wrong-key-wrong-key-";

// The invoke key variants a case may carry; the program's key is only known once it runs.
enum class Key { right, wrong, missing, other_case, prefix, empty, not_text };

std::optional<std::string> key_text(Key key, const std::string& real) {
  switch (key) {
    case Key::right:
      return real;
    case Key::wrong:
      return kWrongKey;
    case Key::missing:
      return std::nullopt;
    case Key::other_case: {
      std::string flipped = real;
      for (char& c : flipped) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
          c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c)
                                                                            : std::toupper(c));
        }
      }
      return flipped;
    }
    case Key::prefix:
      return real.substr(0, real.size() - 1);
    case Key::empty:
      return "";
    case Key::not_text:
      return real + "\u00e9";
  }
  return std::nullopt;
}

// What a raw request gets back.
json none() {
  return {{"none", true}};
}
json answered(const json& value) {
  return {
      {"status", 200}, {"type", "application/json"}, {"response", "ok"}, {"body", value.dump()}};
}
json refused(const std::string& message) {
  return {{"status", 200},
          {"type", "application/json"},
          {"response", "error"},
          {"body", json(message).dump()}};
}
json unparsed(int status, const std::string& message) {
  return {{"status", status}, {"type", "text/plain"}, {"response", nullptr}, {"body", message}};
}

std::string acl(const std::string& key) {
  return "Command " + key + " not allowed by ACL";
}
std::string not_found(const std::string& key) {
  return "Command " + key + " not found";
}

constexpr const char* kRawArgs =
    "invalid args `label` for command `is_maximized`: the call carried raw bytes where its "
    "arguments were expected";

// One request to the private scheme: a well-formed call of `path` (already percent-encoded) with
// the `key` variant, changed by `headers` (a null value removes that header) and `body` (a
// script expression).
struct SchemeCall {
  const char* name;
  std::string path = "plugin%3Awindow%7Cis_maximized";
  Key key = Key::right;
  json headers = json::object();
  std::string body = "'{}'";
  std::string method = "POST";
  json answer = nullptr;
};

json headers_of(const SchemeCall& call, const std::string& key) {
  json headers{{"Content-Type", "application/json"}, {"Velto-Callback", "1"}, {"Velto-Error", "2"}};
  if (auto text = key_text(call.key, key)) headers["Velto-Invoke-Key"] = *text;
  for (const auto& [name, value] : call.headers.items()) {
    if (value.is_null()) {
      headers.erase(name);
    } else {
      headers[name] = value;
    }
  }
  return headers;
}

// The calls as a script array for `send`.
// The calls as a script array for `send`; a call expected to get no answer carries the time it
// is given, in ms, as `wait` (the others wait for their answer however long it takes).
std::string script_calls(const std::vector<SchemeCall>& calls, const std::string& key) {
  std::string out = "[";
  for (const auto& call : calls) {
    out += "{ path: " + json(call.path).dump() + ", method: " + json(call.method).dump() +
           ", headers: " + headers_of(call, key).dump() + ", body: (" + call.body +
           "), wait: " + (call.answer == none() ? "2000" : "null") + " },\n";
  }
  return out + "]";
}

// AddressSanitizer holds freed memory in its quarantine (256 MiB) and its allocator hardly ever
// gives any back, so in that build a program's resident size says nothing of what it keeps.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeTells = false;
#else
constexpr bool kResidentSizeTells = true;
#endif

// The resident memory of a process, in MiB; -1 when it cannot be read.
long resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10) / 1024;
  }
  return -1;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

class HostileTest : public ::testing::Test {
 protected:
  // Serves `index` at APP_URL, starts the program, waits for its page and learns the program's
  // invoke key from the page's first call.
  void start(const std::string& index) {
    server_ = std::make_unique<AppServer>(index);
    ASSERT_TRUE(server_->ok()) << "the test server could not listen on " << AppServer::origin();
    program_ = std::make_unique<Program>(folders_, Program::Options{});
    ASSERT_TRUE(program_->started());
    auto ready = server_->wait_ready();
    ASSERT_TRUE(ready) << "the page did not load";
    page_ = ready->value("page", "");
    ASSERT_TRUE(wait_until([] { return shown(main_window()); }));
    ASSERT_EQ(server_->invoke(page_, "plugin:window|is_maximized")["ok"], true);
    key_ = eval("return harness.invokeKey;").value("value", "");
    ASSERT_EQ(key_.size(), 20u);
  }

  void TearDown() override {
    if (HasFailure() && program_) {
      std::fprintf(stderr, "--- the program's output ---\n%.20000s\n",
                   program_->error_output().c_str());
    }
  }

  json eval(const std::string& code) { return eval_in(page_, code); }
  json eval_in(const std::string& page, const std::string& code) {
    return server_->eval(page, kCallScript + code);
  }

  // Like eval, for code that may take longer than a step is given: it runs on in the page, and
  // its value is fetched once it has one, within `limit`.
  json eval_long(const std::string& code, std::chrono::seconds limit = 90s) {
    const auto started = eval(
        "window.__outcome = undefined;"
        "(async () => {" +
        code +
        "})().then((value) => { window.__outcome = value === undefined ? null : value; },"
        "  (error) => { window.__outcome = 'thrown: ' + error; });"
        "return null;");
    EXPECT_EQ(started["ok"], true) << started;
    json value = "pending";
    EXPECT_TRUE(wait_until(
        [&] {
          value = eval("return window.__outcome === undefined ? 'pending' : window.__outcome;")
                      .value("value", json("pending"));
          return value != "pending";
        },
        limit))
        << "no value within " << limit.count() << " s";
    return value;
  }

  // A frame of another origin (localhost instead of 127.0.0.1) in the page, driven like the
  // page; its id.
  std::string open_foreign_frame() {
    const auto opened = eval(
        "const frame = document.createElement('iframe');"
        "frame.src = 'http://localhost:' + location.port + '/harness.html';"
        "document.body.appendChild(frame); return null;");
    EXPECT_EQ(opened["ok"], true) << opened;
    auto ready = server_->wait_ready(page_);
    EXPECT_TRUE(ready) << "the frame did not load";
    if (!ready) return {};
    EXPECT_TRUE(ready->value("href", "").starts_with("http://localhost:")) << *ready;
    return ready->value("page", "");
  }

  // Sends one text over the message channel of `page`: `text` is a script expression, in which
  // `call(changes)` is the JSON text of a well-formed call of "plugin:window|is_maximized" with
  // the program's key, with `changes` made (an undefined value leaves that field out).
  json post_in(const std::string& page, const std::string& text, int wait_ms) {
    const auto outcome = eval_in(
        page, "const key = " + json(key_).dump() +
                  ";"
                  "return post((ids) => {"
                  "  const call = (changes) => JSON.stringify({ cmd: 'plugin:window|is_maximized',"
                  "    callback: ids.ok, error: ids.error, payload: {}, options: {},"
                  "    __VELTO_INVOKE_KEY__: key, ...changes });"
                  "  return " +
                  text + "; }, " + std::to_string(wait_ms) + ");");
    EXPECT_EQ(outcome["ok"], true) << text << ": " << outcome;
    return outcome.value("value", json());
  }

  // Sends the calls at once from `page`; what each got, in order.
  json send_all(const std::string& page, const std::vector<SchemeCall>& calls) {
    const auto outcome = eval_in(
        page, "return Promise.all(" + script_calls(calls, key_) + ".map((c) => send(c, c.wait)));");
    EXPECT_EQ(outcome["ok"], true) << outcome;
    return outcome.value("value", json::array());
  }

  // The page still works: a normal call through the bridge's own script is answered.
  void expect_responsive() {
    const auto answer = server_->invoke(page_, "plugin:window|is_maximized");
    EXPECT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["value"], false) << answer;
    EXPECT_TRUE(program_->running());
  }

  void expect_key_kept_secret() {
    const std::string log = program_->error_output();
    EXPECT_EQ(log.find(key_), std::string::npos) << "the output holds the program's key";
  }

  UserFolders folders_;
  std::unique_ptr<AppServer> server_;
  std::unique_ptr<Program> program_;
  std::string page_;
  std::string key_;
};

// --- The private scheme, from the page itself ---

TEST_F(HostileTest, SchemeCallsFromThePageGetTheirExactAnswers) {
  ASSERT_NO_FATAL_FAILURE(start("harness.html"));
  const std::vector<SchemeCall> calls{
      {.name = "well-formed", .answer = answered(false)},
      // Invoke keys: anything but the program's own key gets no answer at all.
      {.name = "wrong key", .key = Key::wrong, .answer = none()},
      {.name = "key in other case", .key = Key::other_case, .answer = none()},
      {.name = "key one short", .key = Key::prefix, .answer = none()},
      {.name = "empty key", .key = Key::empty, .answer = none()},
      {.name = "no key",
       .key = Key::missing,
       .answer = unparsed(500, "missing Velto-Invoke-Key header")},
      {.name = "key not text",
       .key = Key::not_text,
       .answer = unparsed(500, "Velto invoke key header value must be a string")},
      // Command keys compare exactly.
      {.name = "PLUGIN:",
       .path = "PLUGIN%3Awindow%7Cminimize",
       .answer = refused(not_found("PLUGIN:window|minimize"))},
      {.name = "Plugin:Window|Minimize",
       .path = "Plugin%3AWindow%7CMinimize",
       .answer = refused(not_found("Plugin:Window|Minimize"))},
      {.name = "Window",
       .path = "plugin%3AWindow%7Cminimize",
       .answer = refused(acl("plugin:Window|minimize"))},
      {.name = "MINIMIZE",
       .path = "plugin%3Awindow%7CMINIMIZE",
       .answer = refused(acl("plugin:window|MINIMIZE"))},
      {.name = "leading space",
       .path = "%20plugin%3Awindow%7Cminimize",
       .answer = refused(not_found(" plugin:window|minimize"))},
      {.name = "trailing space",
       .path = "plugin%3Awindow%7Cminimize%20",
       .answer = refused(acl("plugin:window|minimize "))},
      {.name = "second bar",
       .path = "plugin%3Awindow%7Cminimize%7Cminimize",
       .answer = refused(acl("plugin:window|minimize|minimize"))},
      {.name = "encoded twice",
       .path = "plugin%253Awindow%257Cminimize",
       .answer = refused(not_found("plugin%3Awindow%7Cminimize"))},
      {.name = "NUL",
       .path = "plugin%3Awindow%7Cminimize%00",
       .answer = refused(acl(std::string("plugin:window|minimize\0", 23)))},
      {.name = "dotless i",
       .path = "plugin%3Aw%C4%B1ndow%7Cminimize",
       .answer = refused(acl("plugin:w\u0131ndow|minimize"))},
      {.name = "not UTF-8",
       .path = "plugin%3Awindow%7Cminimize%FF",
       .answer = refused(acl("plugin:window|minimize\uFFFD"))},
      // Callback and error ids.
      {.name = "largest callback",
       .headers = {{"Velto-Callback", "4294967295"}},
       .answer = answered(false)},
      {.name = "callback too large",
       .headers = {{"Velto-Callback", "4294967296"}},
       .answer = unparsed(500, "Velto callback header value must be a numeric string")},
      {.name = "callback negative",
       .headers = {{"Velto-Callback", "-1"}},
       .answer = unparsed(500, "Velto callback header value must be a numeric string")},
      {.name = "callback hex",
       .headers = {{"Velto-Callback", "0x1"}},
       .answer = unparsed(500, "Velto callback header value must be a numeric string")},
      {.name = "callback empty",
       .headers = {{"Velto-Callback", ""}},
       .answer = unparsed(500, "Velto callback header value must be a numeric string")},
      {.name = "callback not text",
       .headers = {{"Velto-Callback", "\u00b9"}},
       .answer = unparsed(500, "Velto callback header value must be a string")},
      {.name = "no callback",
       .headers = {{"Velto-Callback", nullptr}},
       .answer = unparsed(500, "missing Velto-Callback header")},
      {.name = "error id a word",
       .headers = {{"Velto-Error", "two"}},
       .answer = unparsed(500, "Velto error header value must be a numeric string")},
      {.name = "error id not text",
       .headers = {{"Velto-Error", "\u00e9"}},
       .answer = unparsed(500, "Velto error header value must be a string")},
      {.name = "no error id",
       .headers = {{"Velto-Error", nullptr}},
       .answer = unparsed(500, "missing Velto-Error header")},
      {.name = "both ids bad",
       .headers = {{"Velto-Callback", "x"}, {"Velto-Error", "y"}},
       .answer = unparsed(500, "Velto callback header value must be a numeric string")},
      {.name = "no key and bad ids",
       .key = Key::missing,
       .headers = {{"Velto-Callback", "x"}},
       .answer = unparsed(500, "missing Velto-Invoke-Key header")},
      // Content types and bodies.
      {.name = "no content type",
       .headers = {{"Content-Type", nullptr}},
       .body = "new Uint8Array([123, 125])",
       .answer = refused(kRawArgs)},
      {.name = "octet-stream not UTF-8",
       .headers = {{"Content-Type", "application/octet-stream"}},
       .body = "new Uint8Array([0xff, 0xfe, 0x00])",
       .answer = refused(kRawArgs)},
      {.name = "content type nonsense",
       .headers = {{"Content-Type", "nonsense"}},
       .answer = unparsed(500, "unknown content type")},
      {.name = "content type list",
       .headers = {{"Content-Type", "application/json, text/html"}},
       .answer = unparsed(500, "unknown content type")},
      {.name = "content type bad parameter",
       .headers = {{"Content-Type", "application/json; x"}},
       .answer = unparsed(500, "unknown content type")},
      {.name = "content type html",
       .headers = {{"Content-Type", "text/html"}},
       .answer = unparsed(500, "content type text/html is not implemented")},
      {.name = "content type upper case",
       .headers = {{"Content-Type", "APPLICATION/JSON; charset=\"utf-8\""}},
       .answer = answered(false)},
      {.name = "content type 16 KiB",
       .headers = {{"Content-Type", std::string(16384, 'a') + "/b"}},
       .answer =
           unparsed(500, "content type " + std::string(16384, 'a') + "/b is not implemented")},
      {.name = "empty JSON body", .body = "''", .answer = answered(false)},
      {.name = "JSON body not an object",
       .body = "'[]'",
       .answer = refused("invalid args `label` for command `is_maximized`: invalid type: array, "
                         "expected an object of arguments")},
      {.name = "invalid JSON",
       .body = "'{\"label\": '",
       .answer = unparsed(500,
                          "parse error at line 1, column 11: syntax error while parsing "
                          "value - unexpected end of input; expected '[', '{', or a literal")},
      {.name = "JSON not UTF-8",
       .body = "new Uint8Array([0x7b, 0x22, 0xff, 0x22, 0x3a, 0x31, 0x7d])",
       .answer = unparsed(500,
                          "parse error at line 1, column 3: syntax error while parsing "
                          "object key - invalid string: ill-formed UTF-8 byte; last read: "
                          "'\"\\xFF'; expected string literal")},
      {.name = "JSON nested deep",
       .body = "'['.repeat(100000)",
       .answer = unparsed(500, "nesting too deep: more than 512 levels of arrays and objects")},
      {.name = "label not text",
       .body = "'{\"label\": 7}'",
       .answer = refused("invalid args `label` for command `is_maximized`: invalid type: integer "
                         "`7`, expected a string")},
      // Methods.
      {.name = "PUT",
       .method = "PUT",
       .answer = unparsed(405, "only POST and OPTIONS are allowed")},
      {.name = "GET",
       .body = "undefined",
       .method = "GET",
       .answer = unparsed(405, "only POST and OPTIONS are allowed")},
  };

  const json got = send_all(page_, calls);
  ASSERT_EQ(got.size(), calls.size()) << got;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(got[i], calls[i].answer) << calls[i].name;
  }

  // None of them touched the window, and the page's own calls still work.
  EXPECT_TRUE(shown(main_window()));
  expect_responsive();
  const std::string log = program_->error_output();
  EXPECT_EQ(count_of(log, "__VELTO_INVOKE_KEY__"), 4u) << log;
  expect_key_kept_secret();
}

// --- The message channel, from the page itself ---

struct MessageCall {
  const char* name;
  std::string text;  // for HostileTest::post_in
  json outcome;
};

json ok(const json& value) {
  return {{"ok", value}};
}
json error(const std::string& message) {
  return {{"error", message}};
}
json console_error(const std::string& message) {
  return {{"console", message}};
}

TEST_F(HostileTest, MessagesFromThePageGetTheirExactAnswers) {
  ASSERT_NO_FATAL_FAILURE(start("harness.html"));
  const std::vector<MessageCall> calls{
      {"well-formed", "call({})", ok(false)},
      {"wrong key", "call({ __VELTO_INVOKE_KEY__: '" + std::string(kWrongKey) + "' })", none()},
      {"key in other case",
       "call({ __VELTO_INVOKE_KEY__: key.toLowerCase() === key ? key.toUpperCase() : "
       "key.toLowerCase() })",
       none()},
      {"no key", "call({ __VELTO_INVOKE_KEY__: undefined })",
       console_error("missing field `__VELTO_INVOKE_KEY__`")},
      {"key not text", "call({ __VELTO_INVOKE_KEY__: null })",
       console_error("invalid type: null, expected a string")},
      {"PLUGIN:", "call({ cmd: 'PLUGIN:window|minimize' })",
       error(not_found("PLUGIN:window|minimize"))},
      {"Window", "call({ cmd: 'plugin:Window|minimize' })", error(acl("plugin:Window|minimize"))},
      {"MINIMIZE", "call({ cmd: 'plugin:window|MINIMIZE' })", error(acl("plugin:window|MINIMIZE"))},
      // JSON.stringify writes a lone surrogate as an escape, which the parser refuses; written
      // raw, the engine's text conversion stops at it.
      {"lone surrogate", "call({ cmd: 'plugin:window|minimize\\uD800' })",
       console_error("parse error at line 1, column 37: syntax error while parsing value - invalid "
                     "string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last "
                     "read: '\"plugin:window|minimize\\ud800\"'")},
      {"raw lone surrogate", "call({}).replace('is_maximized', 'is_maximized\\uD800')",
       console_error("parse error at line 1, column 35: syntax error while parsing value - invalid "
                     "string: missing closing quote; last read: '\"plugin:window|is_maximized'")},
      {"callback a string", "call({ callback: 'ok' })",
       console_error("invalid type: string \"ok\", expected u32")},
      {"callback negative", "call({ callback: -1 })",
       console_error("invalid value: integer `-1`, expected u32")},
      {"callback too large", "call({ callback: 4294967296 })",
       console_error("invalid value: integer `4294967296`, expected u32")},
      {"no payload", "call({ payload: undefined })", console_error("missing field `payload`")},
      {"payload not an object", "call({ payload: [] })",
       error("invalid args `label` for command `is_maximized`: invalid type: array, expected an "
             "object of arguments")},
      {"header not text", "call({ options: { headers: { a: 1 } } })",
       console_error("invalid type: integer `1`, expected a string")},
      {"not JSON", "'not JSON'",
       console_error("parse error at line 1, column 2: syntax error while parsing value - invalid "
                     "literal; last read: 'no'")},
      {"JSON not an object", "'[]'", console_error("invalid type: array, expected an object")},
  };

  for (const auto& call : calls) {
    EXPECT_EQ(post_in(page_, call.text, call.outcome == none() ? 2000 : 20000), call.outcome)
        << call.name;
  }

  EXPECT_TRUE(shown(main_window()));
  expect_responsive();
  const std::string log = program_->error_output();
  EXPECT_EQ(count_of(log, "__VELTO_INVOKE_KEY__"), 2u) << log;
  expect_key_kept_secret();
}

// --- A page that replaces what the bridge could use ---

struct ReplacingPage {
  const char* name;
  const char* page;
  bool over_scheme;
};

void PrintTo(const ReplacingPage& page, std::ostream* out) {
  *out << page.name;
}

class ReplacingPageTest : public HostileTest,
                          public ::testing::WithParamInterface<ReplacingPage> {};

// The page (pages/replaces.js) puts spies in place of the globals and prototype methods the
// bridge's scripts could use, and getters on the prototypes, before it calls; the spies search
// all they are handed, and what their callers hold, for the key. The calls on the page's road
// are answered as always, and no spy ever finds the key.
TEST_P(ReplacingPageTest, NeverHandsTheKeyToWhatThePageReplaced) {
  server_ = std::make_unique<AppServer>(GetParam().page);
  ASSERT_TRUE(server_->ok()) << "the test server could not listen on " << AppServer::origin();
  program_ = std::make_unique<Program>(folders_, Program::Options{});
  ASSERT_TRUE(program_->started());
  auto ready = server_->wait_ready();
  ASSERT_TRUE(ready) << "the page did not load";
  page_ = ready->value("page", "");
  key_ = kKnownInvokeKey;
  auto expect_not_maximized = [](const json& answer) {
    EXPECT_EQ(answer.value("ok", false), true) << answer;
    EXPECT_EQ(answer.value("value", json()), false) << answer;
  };

  expect_not_maximized(server_->invoke(page_, "plugin:window|is_maximized"));
  expect_not_maximized(
      server_->invoke(page_, "plugin:window|is_maximized", json::object(),
                      {{"headers", {{"X-Mine", "1"}, {"Velto-Invoke-Key", kWrongKey}}}}));
  const json bytes = eval(
      "return __VELTO_INTERNALS__.invoke('plugin:window|is_maximized', new Uint8Array([1, 2]))"
      ".then(() => 'answered', (error) => error);");
  // Bytes travel as they are over the scheme, and as a JSON array over the channel.
  EXPECT_EQ(bytes.value("value", json()),
            GetParam().over_scheme ? kRawArgs
                                   : "invalid args `label` for command `is_maximized`: invalid "
                                     "type: array, expected an object of arguments")
      << bytes;
  expect_not_maximized(server_->invoke(page_, "plugin:window|is_maximized", {{"m", {{"a", 1}}}}));
  EXPECT_EQ(eval("return window.__harness.fallbacks;")["value"], GetParam().over_scheme ? 0 : 1);

  const json replaced = eval("return window.__replaced;")["value"];
  EXPECT_GT(replaced.value("seen", 0), 0) << "the spies saw nothing at all";
  EXPECT_EQ(replaced.value("leaks", json()), json::array()) << replaced;
  expect_key_kept_secret();
}

INSTANTIATE_TEST_SUITE_P(Roads, ReplacingPageTest,
                         ::testing::Values(ReplacingPage{"Scheme", "replacing.html", true},
                                           ReplacingPage{"Message", "replacing_message.html",
                                                         false}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- A frame of another origin ---

TEST_F(HostileTest, AFrameOfAnotherOriginIsRefusedOnBothRoads) {
  ASSERT_NO_FATAL_FAILURE(start("harness.html"));
  const std::string frame = open_foreign_frame();
  ASSERT_FALSE(frame.empty());

  // Over the private scheme the frame's own origin decides, whatever the call carries.
  const std::string minimize = "plugin%3Awindow%7Cminimize";
  const std::vector<SchemeCall> calls{
      {.name = "right key", .path = minimize, .answer = refused(acl("plugin:window|minimize"))},
      {.name = "is_maximized", .answer = refused(acl("plugin:window|is_maximized"))},
      {.name = "the page's Origin",
       .path = minimize,
       .headers = {{"Origin", AppServer::origin()}},
       .answer = refused(acl("plugin:window|minimize"))},
      {.name = "application command", .path = "x", .answer = refused(acl("x"))},
      {.name = "PLUGIN:",
       .path = "PLUGIN%3Awindow%7Cminimize",
       .answer = refused(acl("PLUGIN:window|minimize"))},
      {.name = "wrong key", .path = minimize, .key = Key::wrong, .answer = none()},
      {.name = "no key",
       .path = minimize,
       .key = Key::missing,
       .answer = unparsed(500, "missing Velto-Invoke-Key header")},
      {.name = "bad callback",
       .path = minimize,
       .headers = {{"Velto-Callback", "x"}},
       .answer = unparsed(500, "Velto callback header value must be a numeric string")},
  };
  const json got = send_all(frame, calls);
  ASSERT_EQ(got.size(), calls.size()) << got;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(got[i], calls[i].answer) << calls[i].name;
  }

  // Over the channel nothing ever comes back to a frame, and nothing happens.
  for (const std::string& text : std::vector<std::string>{
           "call({ cmd: 'plugin:window|minimize' })",
           "call({ cmd: 'plugin:window|toggle_maximize' })",
           "call({ cmd: 'plugin:window|minimize', __VELTO_INVOKE_KEY__: '" +
               std::string(kWrongKey) + "' })",
           "call({ cmd: 'plugin:window|minimize', __VELTO_INVOKE_KEY__: undefined })",
           "'not JSON'",
       }) {
    EXPECT_EQ(post_in(frame, text, 2000), none()) << text;
  }

  const auto window = main_window();
  EXPECT_TRUE(shown(window));
  EXPECT_FALSE(window && window->maximized());
  expect_responsive();
  const std::string log = program_->error_output();
  EXPECT_EQ(count_of(log, "__VELTO_INVOKE_KEY__"), 2u) << log;
  expect_key_kept_secret();
}

// --- Size and number ---

// The engine keeps a request's body while the request lives, so requests the program leaves
// unanswered (a wrong key) and keeps would hold theirs: one too large to keep fails at once.
// One program a kind of call, so that each case is short even on a loaded machine.
enum class BigCall {
  json_over_scheme,
  raw_over_scheme,
  raw_with_wrong_key,
  json_over_channel,
  kept_unanswered
};

struct BigCase {
  const char* name;
  BigCall call;
  int times;  // the raw ones several times: memory kept from each would add up far beyond
};

class BigBodyTest : public HostileTest, public ::testing::WithParamInterface<BigCase> {
 protected:
  std::string headers(Key key, json changes) {
    return headers_of(SchemeCall{.name = "", .key = key, .headers = std::move(changes)}, key_)
        .dump();
  }

  // The call's script and the outcome it must have.
  std::pair<std::string, json> call(BigCall kind) {
    const std::string pad = "const pad = 'x'.repeat(50 * 1024 * 1024);";
    const std::string bytes = "new Uint8Array(50 * 1024 * 1024)";
    const std::string path = "path: 'plugin%3Awindow%7Cis_maximized', headers: ";
    switch (kind) {
      case BigCall::json_over_scheme:
        return {pad + "return send({ " + path + headers(Key::right, json::object()) +
                    ", body: JSON.stringify({ pad }) }, null);",
                answered(false)};
      case BigCall::raw_over_scheme:
        return {"return send({ " + path + headers(Key::right, {{"Content-Type", nullptr}}) +
                    ", body: " + bytes + " }, null);",
                refused(kRawArgs)};
      case BigCall::raw_with_wrong_key:
        return {"return send({ " + path + headers(Key::wrong, {{"Content-Type", nullptr}}) +
                    ", body: " + bytes + " }, null);",
                {{"failed", "TypeError: Load failed"}}};
      case BigCall::json_over_channel:
        return {pad +
                    "const key = harness.invokeKey;"
                    "return post((ids) => JSON.stringify({ cmd: 'plugin:window|is_maximized',"
                    "  callback: ids.ok, error: ids.error, payload: { pad }, options: {},"
                    "  __VELTO_INVOKE_KEY__: key }), 60000);",
                ok(false)};
      case BigCall::kept_unanswered:
        // Smaller ones are kept unanswered as long as together they stay small: of three, the
        // oldest fails, and the others wait (the page is left before they would be answered).
        return {"const call = { " + path + headers(Key::wrong, {{"Content-Type", nullptr}}) +
                    ", body: new Uint8Array(6 * 1024 * 1024) };"
                    "const tally = { failed: 0, answered: 0 };"
                    "const settled = [];"
                    "for (let i = 0; i < 3; ++i) {"
                    "  settled.push(send(call, null).then((outcome) => {"
                    "    if (outcome.failed === 'TypeError: Load failed') tally.failed++;"
                    "    else tally.answered++; }));"
                    "}"
                    "await Promise.race(settled);"
                    // What else settles does so at once: one turn of each queue.
                    "await new Promise((resolve) => setTimeout(resolve, 0));"
                    "return tally;",
                {{"failed", 1}, {"answered", 0}}};
    }
    return {};
  }
};

TEST_P(BigBodyTest, IsAnsweredOrRefusedAndLeavesTheProgramSmall) {
  ASSERT_NO_FATAL_FAILURE(start("harness.html"));
  const long before = resident_mib(program_->pid());
  ASSERT_GT(before, 0);

  const auto [script, outcome] = call(GetParam().call);
  for (int i = 0; i < GetParam().times; ++i) {
    EXPECT_EQ(eval_long(script), outcome) << "call " << i + 1;
  }

  const long after = resident_mib(program_->pid());
  if (kResidentSizeTells) {
    EXPECT_LT(after, before + 256) << "resident " << before << " MiB before, " << after
                                   << " MiB after";
  }
  expect_responsive();
  expect_key_kept_secret();
}

INSTANTIATE_TEST_SUITE_P(
    FiftyMebibytes, BigBodyTest,
    ::testing::Values(BigCase{"JsonOverTheScheme", BigCall::json_over_scheme, 1},
                      BigCase{"RawBytesOverTheScheme", BigCall::raw_over_scheme, 4},
                      BigCase{"RawBytesWithAWrongKey", BigCall::raw_with_wrong_key, 6},
                      BigCase{"JsonOverTheChannel", BigCall::json_over_channel, 1},
                      BigCase{"SixMebibytesKeptUnanswered", BigCall::kept_unanswered, 1}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(HostileTest, AFloodOfCallsIsSettledInFullAndTheProgramStaysResponsive) {
  ASSERT_NO_FATAL_FAILURE(start("harness.html"));
  constexpr int kCalls = 10000;

  // Over the private scheme, all at once: each of the four kinds gets its own exact answer.
  const std::vector<SchemeCall> kinds{
      {.name = "permitted", .answer = answered(false)},
      {.name = "refused",
       .path = "plugin%3Aevent%7Clisten",
       .answer = refused(acl("plugin:event|listen"))},
      {.name = "no key",
       .key = Key::missing,
       .answer = unparsed(500, "missing Velto-Invoke-Key header")},
      {.name = "bad callback",
       .headers = {{"Velto-Callback", "x"}},
       .answer = unparsed(500, "Velto callback header value must be a numeric string")},
  };
  const json tally =
      eval_long("const kinds = " + script_calls(kinds, key_) +
                    ";"
                    "const tally = {};"
                    "await Promise.all(Array.from({ length: " +
                    std::to_string(kCalls) +
                    " }, (_, i) => send(kinds[i % kinds.length], null).then((outcome) => {"
                    "  const text = JSON.stringify(outcome, Object.keys(outcome).sort());"
                    "  tally[text] = (tally[text] || 0) + 1; })));"
                    "return tally;",
                60s);
  json expected = json::object();
  for (const auto& kind : kinds) expected[kind.answer.dump()] = kCalls / 4;
  EXPECT_EQ(tally, expected);
  expect_responsive();

  // Calls with a wrong key get no answer, but only so many wait for one: older ones fail.
  constexpr int kWrongKeyCalls = 1000;
  constexpr int kKept = 256;
  SchemeCall wrong_key{.name = "wrong key", .key = Key::wrong};
  auto started = eval("const call = " + script_calls({wrong_key}, key_) +
                      "[0];"
                      "const tally = { failed: 0, answered: 0 };"
                      "window.__flood = tally;"
                      "for (let i = 0; i < " +
                      std::to_string(kWrongKeyCalls) +
                      "; ++i) {"
                      "  send(call, null).then((outcome) => {"
                      "    if (outcome.failed === 'TypeError: Load failed') tally.failed++;"
                      "    else tally.answered++; });"
                      "}"
                      "return null;");
  ASSERT_EQ(started["ok"], true) << started;
  const json dropped{{"failed", kWrongKeyCalls - kKept}, {"answered", 0}};
  json now;
  EXPECT_TRUE(wait_until(
      [&] {
        now = eval("return window.__flood;")["value"];
        return now == dropped;
      },
      60s))
      << now;
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(eval("return window.__flood;")["value"], dropped);
  expect_responsive();

  // Over the channel: answered, refused, unparsable (a console error) and a wrong key (nothing).
  started = eval(
      "const key = harness.invokeKey;"
      "const internals = window.__VELTO_INTERNALS__;"
      "const tally = { ok: 0, error: 0, console: 0 };"
      "window.__flood = tally;"
      "window.__consoleError = console.error;"
      "console.error = () => { tally.console++; };"
      "for (let i = 0; i < " +
      std::to_string(kCalls) +
      "; ++i) {"
      "  const kind = i % 4;"
      "  const call = {"
      "    cmd: kind === 1 ? 'plugin:event|listen' : 'plugin:window|is_maximized',"
      "    callback: internals.transformCallback((v) => { if (v === false) tally.ok++; }, true),"
      "    error: internals.transformCallback((v) => {"
      "      if (v === 'Command plugin:event|listen not allowed by ACL') tally.error++; }, true),"
      "    payload: {}, options: {},"
      "    __VELTO_INVOKE_KEY__: kind === 2 ? '" +
      std::string(kWrongKey) +
      "' : key };"
      "  harness.pageIpc.postMessage(kind === 3 ? '{' : JSON.stringify(call));"
      "}"
      "return null;");
  ASSERT_EQ(started["ok"], true) << started;
  const json settled{{"ok", kCalls / 4}, {"error", kCalls / 4}, {"console", kCalls / 4}};
  EXPECT_TRUE(wait_until(
      [&] {
        now = eval("return window.__flood;")["value"];
        return now == settled;
      },
      60s))
      << now;
  eval("console.error = window.__consoleError; return null;");
  expect_responsive();
  EXPECT_EQ(count_of(program_->error_output(), "__VELTO_INVOKE_KEY__"),
            std::size_t{kWrongKeyCalls + kCalls / 4});
  expect_key_kept_secret();
}

}  // namespace
}  // namespace zentik::e2e::app
