/*
 * Checks the scripts the bridge puts into a page, first as text and then by running them in node.
 * The text tests compose a list from the fixed values in params() and look for known pieces at
 * known positions, so a script added to or moved in the list changes the indexes in several tests
 * at once. The node tests write scripts into a folder of the fixture's own, hand the paths to node
 * through a shell command and take exit status 0 as success. Where node cannot be started they are
 * skipped.
 */
#include "bridge/scripts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/events.hpp"
#include "shell/win32/webview2_scripts.hpp"

namespace zentik::bridge {
namespace {

// Letters and digits only, so the key reads the same inside a JavaScript string and a quoted shell
// argument, and a plain text search finds it.
constexpr std::string_view kKey = "ABCDEFGHIJ0123456789";

// Sets separator and delimiter by hand instead of taking the platform's values, so the expected
// text is the same on each system. The address form is the one thing the tests vary through the
// argument.
ScriptParams params(SchemeAddress address = SchemeAddress::scheme) {
  ScriptParams p;
  p.address = address;
  p.path_separator = "/";
  p.path_delimiter = ":";
  p.invoke_key = kKey;
  p.window_label = "main";
  p.webview_label = "main";
  return p;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

TEST(PageMarker, IsTheExactText) {
  EXPECT_EQ(PAGE_MARKER_SCRIPT,
            "Object.defineProperty(window, 'zentikDesktop', { value: Object.freeze({ version: "
            "'0.0.1', frame: 'windows' }) })");
  // A second guard on the text above: an edit that changes both copies of the string still has to
  // account for its length.
  EXPECT_EQ(PAGE_MARKER_SCRIPT.size(), 112u);
}

TEST(InitScripts, ComeInTheFixedOrder) {
  const std::vector<std::string> extension = {"/* extension one */", "/* extension two */"};
  const std::vector<std::string> scripts = compose_init_scripts(params(), extension);
  // Two of the eleven are the extension scripts, at 7 and 8. Without them the list has nine
  // entries and the window's label script moves from 9 to 7, which is where the quoting test looks
  // for it.
  ASSERT_EQ(scripts.size(), 11u);

  EXPECT_TRUE(contains(scripts[0], "'isVelto'"));
  // The composed script: pattern, ipc, core, event, in that order.
  const std::string& composed = scripts[1];
  const std::size_t pattern = composed.find("'__VELTO_PATTERN__'");
  const std::size_t ipc = composed.find("'ipc'");
  const std::size_t core = composed.find("function transformCallback");
  const std::size_t event = composed.find("'__internal_unstable_listeners_function_id__'");
  // A missing piece gives npos, the largest value there is. With the first position known to be
  // real, each missing later piece breaks one of the comparisons, and the last one is checked
  // against npos by itself.
  ASSERT_NE(pattern, std::string::npos);
  EXPECT_LT(pattern, ipc);
  EXPECT_LT(ipc, core);
  EXPECT_LT(core, event);
  EXPECT_NE(event, std::string::npos);
  EXPECT_TRUE(contains(composed, R"(deepFreeze({"pattern":"brownfield"}))"));

  EXPECT_TRUE(contains(scripts[2], "'postMessage'"));
  EXPECT_TRUE(contains(scripts[3], "'path'"));
  EXPECT_TRUE(contains(scripts[4], "'__VELTO_EVENT_PLUGIN_INTERNALS__'"));
  EXPECT_TRUE(contains(scripts[5], "data-velto-drag-region"));
  EXPECT_TRUE(contains(scripts[6], "plugin:opener|open_url"));
  EXPECT_EQ(scripts[7], extension[0]);
  EXPECT_EQ(scripts[8], extension[1]);
  EXPECT_TRUE(contains(scripts[9], "currentWindow: { label: \"main\" }"));
  EXPECT_EQ(scripts[10], PAGE_MARKER_SCRIPT);
}

TEST(InitScripts, FillEveryValueAndKeepTheKeyInTheCallScriptOnly) {
  const std::vector<std::string> scripts = compose_init_scripts(params());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    // A marker still in the text means that a script names a value nobody filled in.
    EXPECT_FALSE(contains(scripts[i], "__TEMPLATE_")) << "script " << i;
    // Compares both ways: the call script at index 2 must hold the key, and a key found at another
    // index fails just the same.
    EXPECT_EQ(contains(scripts[i], kKey), i == 2) << "script " << i;
  }
  EXPECT_TRUE(contains(scripts[2], "const invokeKey = \"ABCDEFGHIJ0123456789\";"));
}

TEST(InitScripts, UseTheEnginesAddressForm) {
  EXPECT_EQ(private_scheme_address(SchemeAddress::scheme, "ipc"), "ipc://localhost/");
  EXPECT_EQ(private_scheme_address(SchemeAddress::subdomain, "ipc"), "http://ipc.localhost/");
  EXPECT_TRUE(contains(compose_init_scripts(params(SchemeAddress::scheme))[2],
                       "const ipcAddress = \"ipc://localhost/\";"));
  EXPECT_TRUE(contains(compose_init_scripts(params(SchemeAddress::subdomain))[2],
                       "const ipcAddress = \"http://ipc.localhost/\";"));
}

TEST(InitScripts, QuoteValuesAsJavaScriptStrings) {
  ScriptParams p = params();
  // The label holds a double quote, a closing script tag and a line break. The quote and the line
  // break must come out as escapes, while the tag stays as it is.
  p.window_label = "a\"b</script>\n";
  p.path_separator = "\\";
  const std::vector<std::string> scripts = compose_init_scripts(p);
  // One backslash in the parameter becomes two in the script, which JavaScript reads back as one.
  EXPECT_TRUE(contains(scripts[3], R"(sep: "\\")"));
  EXPECT_TRUE(contains(scripts[7], R"(label: "a\"b</script>\n")"));
}

TEST(FillTemplate, ReplacesNamedValuesOnly) {
  // x stands twice and is replaced twice. The values go in as they are, so y brings its own
  // quotes: a value that should be a string has to be quoted before it gets here.
  EXPECT_EQ(detail::fill_template("a(__TEMPLATE_x__, __TEMPLATE_y__, __TEMPLATE_x__)",
                                  {{"x", "1"}, {"y", "'two'"}}),
            "a(1, 'two', 1)");
  // A name that is not in the list, and a marker that never closes, stay in the text unchanged
  // instead of turning into an empty value or an error.
  EXPECT_EQ(detail::fill_template("__TEMPLATE_unknown__ and __TEMPLATE_", {{"x", "1"}}),
            "__TEMPLATE_unknown__ and __TEMPLATE_");
}

// The scripts are JavaScript for a real page; node, the JavaScript engine on this machine, checks
// that each one parses and runs the call path against a stand-in page.
class WithNode : public ::testing::Test {
 protected:
  void SetUp() override {
    // Asks the shell, since that is how the tests start node too. A skip here keeps the test body
    // from running, but TearDown still runs, then with an empty dir_.
    if (std::system("node --version >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "node is not installed; the page scripts are not run";
    }
    dir_ = std::filesystem::temp_directory_path() /
           ("zentik-bridge-scripts-" +
            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The error goes into a variable that nobody reads, so a folder that cannot be removed does
    // not throw and fail a test that passed.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path write(const std::string& name, std::string_view text) {
    const std::filesystem::path file = dir_ / name;
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the returned path reaches node. Binary mode keeps the line ends as they were
    // composed.
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  // An uncaught exception or a failed assertion makes node exit with another status than 0, so
  // comparing with 0 is the whole check.
  static int run(const std::string& command) { return std::system(command.c_str()); }

  std::filesystem::path dir_;
};

// Each script is compiled the way a page compiles it: as a classic script, not a module.
TEST_F(WithNode, EveryComposedScriptParses) {
  std::string files;
  for (SchemeAddress address : {SchemeAddress::scheme, SchemeAddress::subdomain}) {
    const std::vector<std::string> scripts = compose_init_scripts(params(address));
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      // The address's number in front keeps the two sets of scripts apart, as they share one
      // folder.
      const std::string name = std::to_string(static_cast<int>(address)) + "-" + std::to_string(i);
      files += " '" + write(name + ".js", scripts[i]).string() + "'";
    }
  }
  // These three are built for a single event call and are not in the composed list, so they are
  // added to the check by hand.
  files += " '" + write("listen.js", listen_script("a", 1, EventTarget{}, 2)).string() + "'";
  files += " '" + write("emit.js", emit_script("a", json::Value{{"x", 1}}, {1, 2})).string() + "'";
  files += " '" + write("unlisten.js", unlisten_script("a", 1)).string() + "'";
  // vm.Script compiles without running, so no page objects are needed and only a syntax error
  // throws. With -e there is no script path in argv, which is why the files start at index 1. The
  // text has no double quote or dollar sign, so it can stand in double quotes in the shell.
  const std::string check =
      "const fs = require('fs'), vm = require('vm'); "
      "for (const f of process.argv.slice(1)) new vm.Script(fs.readFileSync(f, 'utf8'), "
      "{ filename: f });";
  EXPECT_EQ(run("node -e \"" + check + "\"" + files), 0);
}

TEST_F(WithNode, RunTheCallPathInAStandInPage) {
  for (SchemeAddress address : {SchemeAddress::scheme, SchemeAddress::subdomain}) {
    // Starts each address with an empty folder, so the harness gets this round's scripts and
    // nothing from the round before.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const std::vector<std::string> scripts = compose_init_scripts(params(address));
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      char name[32];
      // The leading zero makes the order of the names the order of the list even past ten scripts:
      // 02.js comes before 10.js. The zz names below sort after the numbers, as listen, emit and
      // unlisten need the composed scripts first.
      std::snprintf(name, sizeof name, "%02zu.js", i);
      write(name, scripts[i]);
    }
    write("zz1_listen.js", listen_script("update", 7, EventTarget{}, 4242));
    write("zz2_emit.js", emit_script("update", json::Value{{"v", 1}}, {7}));
    write("zz3_unlisten.js", unlisten_script("update", 7));
    const std::string harness =
        std::string(ZENTIK_SOURCE_DIR) + "/tests/unit/bridge/page_scripts_harness.js";
    const std::string sources = std::string(ZENTIK_SOURCE_DIR) + "/bridge/js";
    EXPECT_EQ(run("node '" + harness + "' '" + dir_.string() + "' '" + std::string(kKey) + "' '" +
                  private_scheme_address(address, "ipc") + "' '" + sources + "'"),
              0);
  }
}

// The Edge web view's documents, top and sub-frame, with a page that listens to the mouse itself
// after them: the back (3) and forward (4) buttons' releases are cancelled before any page
// listener, whatever it does, and nothing else is; the page's own history calls are untouched.
TEST_F(WithNode, TheEdgeDocumentsCancelOnlyTheMouseHistoryButtons) {
  write("top.js", shell::win32::top_document_script({}));
  write("frame.js", shell::win32::sub_frame_script());
  write("check.js", R"js('use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const vm = require('node:vm');
for (const [file, top] of [[process.argv[2], true], [process.argv[3], false]]) {
  const listeners = [];
  const back = function back() {};
  const page = {
    console: { error: (...args) => assert.fail(args.join(' ')) },
    history: { back, forward: back, go: back },
    location: { protocol: 'https:' },
    chrome: { webview: { postMessage() {} } },
    addEventListener(type, listener, capture) {
      listeners.push({ type, listener, capture: capture === true || !!(capture && capture.capture) });
    },
  };
  page.window = page;
  page.top = top ? page : {};
  vm.createContext(page);
  vm.runInContext(fs.readFileSync(file, 'utf8'), page);
  // The page's own listener, which would stop the event for everything after it.
  page.addEventListener('mouseup', (event) => event.stopImmediatePropagation(), true);
  for (const type of ['pointerup', 'mouseup']) {
    for (const button of [0, 1, 2, 3, 4]) {
      let prevented = false;
      let stopped = false;
      const event = {
        type, button,
        preventDefault() { prevented = true; },
        stopImmediatePropagation() { stopped = true; },
      };
      for (const each of listeners) {
        if (each.type !== type || !each.capture || stopped) continue;
        each.listener.call(page, event);
      }
      assert.equal(prevented, button === 3 || button === 4, `${file}: ${type} of button ${button}`);
    }
  }
  assert.equal(page.history.back, back);
}
)js");
  // The order matters: check.js takes the first path as the top document and the second as the
  // sub-frame, and sets window.top to match.
  EXPECT_EQ(run("node '" + (dir_ / "check.js").string() + "' '" + (dir_ / "top.js").string() +
                "' '" + (dir_ / "frame.js").string() + "'"),
            0);
}

}  // namespace
}  // namespace zentik::bridge
