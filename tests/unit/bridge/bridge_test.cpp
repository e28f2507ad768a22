/*
 * Drives a whole Bridge through its two entrances, scheme requests and page messages, against fake
 * windows and a fake page. A scheme request is answered through a callback, a message through
 * scripts that the fake page records, and the tests read those together with the window state and
 * the log. Most cases share the fixture's bridge; the one for extension commands builds its own,
 * because it needs extra permissions. The end of the file tests the invoke key and the quoting of
 * text for the log on their own.
 */
#include "bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/invoke_key.hpp"
#include "tests/unit/bridge/fakes.hpp"

namespace zentik::bridge {
namespace {

using testing::FakePage;
using testing::FakeWindows;

// As long as a real key, and made of letters and digits only, so it appears unescaped in JSON and
// scripts and can be searched for as it stands.
constexpr std::string_view kKey = "ABCDEFGHIJ0123456789";

// The order of the members matters. `bridge_` is built from `windows_` and `context_` and logs
// into `log_`, so all three are declared before it and are destroyed after it.
class BridgeTest : public ::testing::Test {
 protected:
  // The context gets a log function that discards its text, so `log_` holds nothing but the lines
  // of `bridge_`, and tests can count them exactly.
  BridgeTest()
      : context_(*AppContext::create(
            testing::test_deployment(), [] { return Result<Icon>(Icon{}); },
            [](std::string_view) {})),
        bridge_(context_, std::string(kKey), windows_.lookup(),
                [this](std::string_view line) { log_.emplace_back(line); }) {}

  // Builds a complete, valid call; a test then spoils the one part it is about. The path is given
  // percent-encoded: `plugin%3Awindow%7Cminimize` stands for `plugin:window|minimize`.
  static shell::SchemeRequest post(std::string_view command_path, std::string body = "{}",
                                   std::string origin = "https://app.zentik.test") {
    shell::SchemeRequest request;
    request.method = "POST";
    request.uri = "ipc://localhost/" + std::string(command_path);
    request.headers = {{"Content-Type", "application/json"},
                       {"Velto-Invoke-Key", std::string(kKey)},
                       {"Origin", std::move(origin)},
                       {"Velto-Callback", "1"},
                       {"Velto-Error", "2"}};
    request.body.assign(body.begin(), body.end());
    return request;
  }

  // The one answer to a request, or nullopt when there was none; more than one fails the test.
  std::optional<shell::SchemeResponse> answer(const shell::SchemeRequest& request, PageRef caller) {
    // The callback refers to this local vector, so the helper relies on the answer being given
    // before `handle_scheme` returns.
    std::vector<shell::SchemeResponse> answers;
    bridge_.handle_scheme(request, caller,
                          [&answers](shell::SchemeResponse r) { answers.push_back(std::move(r)); });
    EXPECT_LE(answers.size(), 1u);
    if (answers.empty()) return std::nullopt;
    return answers.front();
  }
  std::optional<shell::SchemeResponse> answer(const shell::SchemeRequest& request) {
    return answer(request, page_);
  }

  static std::string header(const shell::SchemeResponse& response, std::string_view name) {
    for (const auto& h : response.headers) {
      if (h.name == name) return h.value;
    }
    // A text that no expected value equals, so a missing header shows up as a mismatch and not as
    // an empty value.
    return "<none>";
  }
  static std::string body(const shell::SchemeResponse& response) {
    return {response.body.begin(), response.body.end()};
  }

  // The arguments are pasted into the JSON without escaping. A key containing a backslash and an
  // `n` is therefore a JSON escape, and the bridge sees a real line feed after parsing.
  std::string message(std::string_view cmd, std::string_view key = kKey,
                      std::string_view payload = "{}") {
    return R"({"cmd":")" + std::string(cmd) + R"(","callback":11,"error":22,"payload":)" +
           std::string(payload) +
           R"(,"options":{"customProtocolIpcBlocked":true},"__VELTO_INVOKE_KEY__":")" +
           std::string(key) + R"("})";
  }

  FakeWindows windows_;
  AppContext context_;
  std::vector<std::string> log_;
  Bridge bridge_;
  std::shared_ptr<FakePage> page_ = std::make_shared<FakePage>();
};

TEST_F(BridgeTest, AnswersPreflightsAndRefusesOtherMethods) {
  shell::SchemeRequest request = post("x");
  request.method = "OPTIONS";
  auto preflight = answer(request);
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 200);
  EXPECT_EQ(header(*preflight, "Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(header(*preflight, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(*preflight, "Access-Control-Expose-Headers"), "Velto-Response");

  request.method = "GET";
  auto get = answer(request);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(header(*get, "Content-Type"), "text/plain");
  EXPECT_EQ(body(*get), "only POST and OPTIONS are allowed");
  EXPECT_EQ(header(*get, "Access-Control-Allow-Origin"), "*");
}

TEST_F(BridgeTest, AnswersUnparsableRequestsWith500) {
  // The request itself is complete; only the page is gone, and that alone gives a 500.
  auto gone = answer(post("plugin%3Awindow%7Cminimize"), nullptr);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 500);
  EXPECT_EQ(body(*gone), "failed to acquire webview reference");

  shell::SchemeRequest request = post("plugin%3Awindow%7Cminimize");
  std::erase_if(request.headers, [](const auto& h) { return h.name == "Velto-Invoke-Key"; });
  auto missing = answer(request);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 500);
  EXPECT_EQ(header(*missing, "Content-Type"), "text/plain");
  EXPECT_EQ(body(*missing), "missing Velto-Invoke-Key header");
  EXPECT_EQ(header(*missing, "Access-Control-Expose-Headers"), "Velto-Response");
  // The command named in the request must not have run on either path.
  EXPECT_FALSE(windows_.main->minimized);
}

TEST_F(BridgeTest, RunsAPermittedWindowCommand) {
  auto response = answer(post("plugin%3Awindow%7Cminimize"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(header(*response, "Velto-Response"), "ok");
  EXPECT_EQ(header(*response, "Content-Type"), "application/json");
  // A command with nothing to return answers with JSON `null`, not with an empty body.
  EXPECT_EQ(body(*response), "null");
  EXPECT_TRUE(windows_.main->minimized);

  // An empty request body is accepted as well. The toggle changes the fake window, and the next
  // request reads that state back as `true`.
  ASSERT_TRUE(answer(post("plugin%3Awindow%7Ctoggle_maximize", "")));
  EXPECT_EQ(body(*answer(post("plugin%3Awindow%7Cis_maximized"))), "true");
}

TEST_F(BridgeTest, RefusesWithTheFixedTexts) {
  // `greet` gets past the permission check, since a page at the application's address counts as
  // local, and fails only because no such command is registered. The others are stopped by the
  // check, hence the different text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plugin%3Aevent%7Clisten", R"("Command plugin:event|listen not allowed by ACL")"},
      {"plugin%3Aopener%7Copen_url", R"("Command plugin:opener|open_url not allowed by ACL")"},
      {"plugin%3AWindow%7Cminimize", R"("Command plugin:Window|minimize not allowed by ACL")"},
      {"plugin%3Awindow", R"("Command plugin:window not allowed by ACL")"},
      {"greet", R"("Command greet not found")"},
  };
  for (const auto& [path, expected] : cases) {
    auto response = answer(post(path));
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(header(*response, "Velto-Response"), "error");
    EXPECT_EQ(header(*response, "Content-Type"), "application/json");
    EXPECT_EQ(body(*response), expected);
  }
  EXPECT_TRUE(log_.empty());  // refusals are not logged
  EXPECT_FALSE(windows_.main->minimized);
}

TEST_F(BridgeTest, RefusesForeignPagesAndOtherWindows) {
  auto foreign = answer(post("plugin%3Awindow%7Cminimize", "{}", "https://evil.test"));
  ASSERT_TRUE(foreign);
  EXPECT_EQ(body(*foreign), R"("Command plugin:window|minimize not allowed by ACL")");
  // The same bare command from a foreign origin is stopped earlier, so the text speaks of the ACL
  // and not of a missing command.
  auto bare = answer(post("greet", "{}", "https://evil.test"));
  EXPECT_EQ(body(*bare), R"("Command greet not allowed by ACL")");

  // The origin is the permitted one here, so the page's label `other` is the only reason for the
  // refusal.
  auto other = answer(post("plugin%3Awindow%7Cminimize"), std::make_shared<FakePage>("other"));
  EXPECT_EQ(body(*other), R"("Command plugin:window|minimize not allowed by ACL")");
  EXPECT_FALSE(windows_.main->minimized);
  EXPECT_FALSE(windows_.other->minimized);
}

TEST_F(BridgeTest, AnswersACommandsFailure) {
  // Permission is granted and the command runs; the failure comes from its own argument, a label
  // that no window has.
  auto response = answer(post("plugin%3Awindow%7Cclose", R"({"label":"nowhere"})"));
  ASSERT_TRUE(response);
  EXPECT_EQ(header(*response, "Velto-Response"), "error");
  EXPECT_EQ(body(*response), R"("window not found")");
}

// The expected key is a secret: a wrong key is logged without it, and the call gets no answer.
TEST_F(BridgeTest, DropsACallWithAWrongKeyAndKeepsTheKeyOutOfTheLog) {
  shell::SchemeRequest request = post("plugin%3Awindow%7Cminimize");
  for (auto& h : request.headers) {
    if (h.name == "Velto-Invoke-Key") h.value = "wrong\"key";
  }
  // No answer at all, not even an error, unlike a request whose key header is missing, which gets
  // a 500.
  EXPECT_FALSE(answer(request));
  EXPECT_FALSE(windows_.main->minimized);

  bridge_.handle_message(message("plugin:window|minimize", "forged\\n__VELTO_INVOKE_KEY__ ok"),
                         "https://app.zentik.test/", page_);
  EXPECT_TRUE(page_->scripts.empty());
  EXPECT_FALSE(windows_.main->minimized);

  // One line for each entrance, in the order of the calls above. Each is searched for the expected
  // key and for a raw line feed, which would let a page start a log line of its own.
  ASSERT_EQ(log_.size(), 2u);
  for (const std::string& line : log_) {
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  EXPECT_EQ(log_[0],
            "__VELTO_INVOKE_KEY__ did not match the program's key; received \"wrong\\\"key\"; the "
            "call is dropped");
  // The line feed from the JSON escape appears as `\x0a`, so the text after it stays inside the
  // quotes.
  EXPECT_EQ(log_[1],
            "__VELTO_INVOKE_KEY__ did not match the program's key; received "
            "\"forged\\x0a__VELTO_INVOKE_KEY__ ok\"; the call is dropped");
}

// Any frame can send a call with a wrong key of any size; the log gets one short line of it.
TEST_F(BridgeTest, AWrongKeyOfAnySizeMakesOneShortLogLine) {
  // The JSON escape of a line feed, in the middle of the key.
  const std::string huge = std::string(100'000, 'k') + "\\n" + std::string(100'000, 'k');
  bridge_.handle_message(message("plugin:window|minimize", huge), "https://evil.test/", page_);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "__VELTO_INVOKE_KEY__ did not match the program's key; received \"" +
                         std::string(kLogQuoteLimit, 'k') +
                         "\"... (200001 bytes in all); the call is dropped");
}

TEST_F(BridgeTest, AnswersMessagesWithScripts) {
  // The address passed with a message does the work of the Origin header, so the third call is
  // refused although its page is `main`.
  bridge_.handle_message(message("plugin:window|is_maximized"), "https://app.zentik.test/x", page_);
  bridge_.handle_message(message("plugin:event|listen"), "https://app.zentik.test/x", page_);
  bridge_.handle_message(message("plugin:window|minimize"), "https://evil.test/", page_);
  ASSERT_EQ(page_->scripts.size(), 3u);
  // Success goes to callback 11 and both refusals go to 22, the ids that `message` writes. `false`
  // is the state of a window nobody has maximized.
  EXPECT_EQ(page_->scripts[0], "window.__VELTO_INTERNALS__.runCallback(11, false)");
  EXPECT_EQ(
      page_->scripts[1],
      R"(window.__VELTO_INTERNALS__.runCallback(22, "Command plugin:event|listen not allowed by ACL"))");
  EXPECT_EQ(
      page_->scripts[2],
      R"(window.__VELTO_INTERNALS__.runCallback(22, "Command plugin:window|minimize not allowed by ACL"))");
}

TEST_F(BridgeTest, TellsThePageConsoleWhatIsWrongWithAMessage) {
  // The message has no `error` id to call back, so the complaint goes to the page's console. Of
  // the missing fields, only `cmd` is named.
  bridge_.handle_message(R"({"callback":1})", "https://app.zentik.test/", page_);
  ASSERT_EQ(page_->scripts.size(), 1u);
  EXPECT_EQ(page_->scripts[0], R"(console.error("missing field `cmd`"))");
}

TEST_F(BridgeTest, DropsAMessageFromAPageWithoutAnAddress) {
  bridge_.handle_message(message("plugin:window|minimize"), "not a url", page_);
  // The page is told nothing, and the only trace is one line in the log.
  EXPECT_TRUE(page_->scripts.empty());
  EXPECT_FALSE(windows_.main->minimized);
  ASSERT_EQ(log_.size(), 1u);
}

TEST_F(BridgeTest, RunsRegisteredExtensionCommandsOnlyWhenPermitted) {
  BridgeSettings settings;
  // Has to be the fixture's key, because `post` writes that key into the requests sent to this
  // bridge.
  settings.invoke_key = kKey;
  settings.permissions = context_.permissions();
  // The grants must be in place before the settings are moved into the bridge. `absent` gets a
  // grant but no handler, to show what a permitted command without an implementation answers.
  settings.permissions.allowed["plugin:demo|stream"].push_back(Grant{std::nullopt, {"main"}, {}});
  settings.permissions.allowed["plugin:demo|throws"].push_back(Grant{std::nullopt, {"main"}, {}});
  settings.permissions.allowed["plugin:demo|absent"].push_back(Grant{std::nullopt, {"main"}, {}});
  settings.origins.frontend_location = context_.frontend_location();
  Bridge bridge(std::move(settings), windows_.lookup(), [](std::string_view) {});

  // A command that streams more bytes than a script should carry: the page fetches them.
  bridge.register_command("demo", "stream", [&bridge](const CommandCall& call) -> Result<Body> {
    auto channel = bridge.open_channel(call, std::get<json::Value>(call.args).at("channel"));
    if (!channel) return std::unexpected(channel.error());
    channel->send(Bytes(2000, 42));
    channel->end();
    return json::Value("streamed");
  });
  // `std::any` remembers the exact type put in, so the lambda is wrapped in a CommandHandler
  // first; a bare lambda would be stored under its own type.
  bridge.offer("demo", "throws", std::any(CommandHandler([](const CommandCall&) -> Result<Body> {
                 throw std::runtime_error("boom");
               })));

  std::vector<shell::SchemeResponse> answers;
  auto respond = [&answers](shell::SchemeResponse r) { answers.push_back(std::move(r)); };
  bridge.handle_scheme(post("plugin%3Ademo%7Cstream", R"({"channel":"__CHANNEL__:77"})"), page_,
                       respond);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(body(answers[0]), R"("streamed")");
  // One script announces the data and one ends the channel. The 2000 bytes take index 0, so the
  // end carries index 1. 77 is the callback from the argument `__CHANNEL__:77`, while 0 is the id
  // the page uses to fetch the data.
  ASSERT_EQ(page_->scripts.size(), 2u);
  EXPECT_NE(page_->scripts[0].find("'Velto-Channel-Id': '0'"), std::string::npos);
  EXPECT_EQ(page_->scripts[1],
            "window.__VELTO_INTERNALS__.runCallback(77, { end: true, index: 1 })");

  // The page's fetch, as its invoke sends it.
  shell::SchemeRequest fetch = post("plugin%3A__VELTO_CHANNEL__%7Cfetch", "null");
  fetch.headers.push_back({"Velto-Channel-Id", "0"});
  bridge.handle_scheme(fetch, page_, respond);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(header(answers[1], "Content-Type"), "application/octet-stream");
  EXPECT_EQ(answers[1].body, Bytes(2000, 42));
  // Data can be fetched once. The first fetch removed it, so the same request now fails.
  bridge.handle_scheme(fetch, page_, respond);
  EXPECT_EQ(body(answers[2]), R"("data not found")");

  bridge.handle_scheme(post("plugin%3Ademo%7Cthrows"), page_, respond);
  // An exception from a handler does not leave the bridge; its `what()` text becomes the error
  // answer.
  EXPECT_EQ(body(answers[3]), R"("boom")");
  bridge.handle_scheme(post("plugin%3Ademo%7Cabsent"), page_, respond);
  EXPECT_EQ(body(answers[4]), R"("Command plugin:demo|absent not found")");
}

TEST_F(BridgeTest, LogsAnOfferItCannotRun) {
  // An `int` is not a handler, so the offer is logged under its full command key and does not
  // throw.
  bridge_.offer("demo", "odd", std::any(42));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("plugin:demo|odd"), std::string::npos);
}

TEST_F(BridgeTest, GivesEveryWindowItsScripts) {
  bridge_.add_page_script("/* from an extension */");
  const std::vector<std::string> scripts = bridge_.init_scripts("main", "main");
  // The positions are part of the check: the script with the key is third, an added script is
  // eighth and the marker comes last. A new built-in script shifts these numbers.
  ASSERT_EQ(scripts.size(), 10u);
  EXPECT_NE(scripts[2].find(kKey), std::string::npos);
  EXPECT_EQ(scripts[7], "/* from an extension */");
  EXPECT_EQ(scripts.back(), PAGE_MARKER_SCRIPT);
}

TEST(InvokeKey, Is20CharactersOfZ85AndNewEachTime) {
  const std::string key = make_invoke_key();
  EXPECT_EQ(key.size(), kInvokeKeyLength);
  // The 85 characters of Z85, which contain neither a quote nor a backslash.
  const std::string_view alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  for (char c : key) EXPECT_NE(alphabet.find(c), std::string_view::npos) << c;
  EXPECT_NE(make_invoke_key(), key);
}

TEST(QuoteForLog, EscapesEverythingThatIsNotPrintableAscii) {
  EXPECT_EQ(quote_for_log("plain key"), "\"plain key\"");
  EXPECT_EQ(quote_for_log("a\"b\\c"), R"("a\"b\\c")");
  // Every byte outside printable ASCII becomes `\x` and two lower-case digits, so a two-byte UTF-8
  // character turns into two escapes.
  EXPECT_EQ(quote_for_log("line\r\nnext\x7F\xC3\xBC"), R"("line\x0d\x0anext\x7f\xc3\xbc")");
}

TEST(QuoteForLog, CutsWhatIsLongerThanTheLimitAndTellsItsLength) {
  const std::string limit(kLogQuoteLimit, 'k');
  EXPECT_EQ(quote_for_log(limit), "\"" + limit + "\"");
  // The limit is 64 bytes, so one more brings the cut and the count of 65. The closing quote comes
  // before the dots, which marks them as not being part of the text.
  EXPECT_EQ(quote_for_log(limit + "x"), "\"" + limit + "\"... (65 bytes in all)");
  // Escaped bytes count as the bytes they are, so a line stays short whatever a page sends.
  std::string escaped;
  // Each line feed takes four characters once escaped, so the 64 bytes kept become 256 characters
  // between the quotes.
  for (std::size_t i = 0; i < kLogQuoteLimit; ++i) escaped += "\\x0a";
  EXPECT_EQ(quote_for_log(std::string(1'000'000, '\n')),
            "\"" + escaped + "\"... (1000000 bytes in all)");
}

}  // namespace
}  // namespace zentik::bridge
