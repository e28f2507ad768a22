// The system opener. Its page-command checks are plain functions; its launches go through
// GIO to a default handler the test installs: a desktop entry of its own, made the default for
// https, mailto and folders in temporary XDG folders, whose program records its arguments.
// Never a real browser: the launches run in a child process (this test program again) whose
// environment holds only those folders, since GIO reads the XDG settings once per process.
#include "desktop/opener.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zentik::desktop {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Page-command scope

struct GlobCase {
  const char* pattern;
  const char* text;
  // Whether the pattern covers the text from its first character to its last.
  bool matches;
};

TEST(Glob, MatchesTheWholeText) {
  // A star also crosses slashes, so *.pdf matches /home/u/a.pdf, while a question mark needs
  // exactly one character. Letter case counts. An unclosed bracket stands for itself, and a
  // backslash makes the next character literal. The long row of a's has no b to end on: a matcher
  // that tried each way of sharing the letters among the stars would take far too long to say no.
  const GlobCase cases[] = {
      {"https://*", "https://example.com/a/b?c#d", true},
      {"https://*", "https://", true},
      {"https://*", "http://example.com", false},
      {"https://*", "xhttps://example.com", false},
      {"mailto:*", "mailto:someone@example.com", true},
      {"mailto:*", "MAILTO:someone@example.com", false},
      {"tel:*", "tel:+4930123", true},
      {"*.pdf", "/home/u/a.pdf", true},
      {"*.pdf", "/home/u/a.pdf.exe", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"[ab]x", "bx", true},
      {"[!ab]x", "bx", false},
      {"[a-c]x", "cx", true},
      {"[a", "[a", true},
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"", "", true},
      {"*", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

TEST(Scope, TheDefaultPermissionAllowsWebMailAndPhoneLinks) {
  const OpenerScope none;
  for (const char* url :
       {"https://example.com/", "http://example.com/x", "mailto:a@b.c", "tel:+4930123"}) {
    // Neither a program nor a global entry is given here, so the default scope alone decides.
    EXPECT_TRUE(check_open_url(url, std::nullopt, default_url_scope(), none).has_value()) << url;
  }
  EXPECT_EQ(check_open_url("file:///etc/passwd", std::nullopt, default_url_scope(), none).error(),
            Error{"Not allowed to open url file:///etc/passwd"});
  // The program, when one is named, becomes part of the refusal's text.
  EXPECT_EQ(check_open_url("javascript:alert(1)", "firefox", default_url_scope(), none).error(),
            Error{"Not allowed to open url javascript:alert(1) with firefox"});
}

TEST(Scope, ADenyEntryOfEitherScopeWins) {
  // The default scope allows https, so only the global deny entry can refuse the first address.
  // The second one shows that the rest of https stays open.
  const OpenerScope global{.allow = {}, .deny = {"https://evil.example/*"}};
  EXPECT_FALSE(check_open_url("https://evil.example/x", std::nullopt, default_url_scope(), global)
                   .has_value());
  EXPECT_TRUE(check_open_url("https://good.example/x", std::nullopt, default_url_scope(), global)
                  .has_value());
  // The same rule with the roles swapped: tel:1 matches the global "*", yet the command's own deny
  // entry refuses it.
  const OpenerScope allow_all{.allow = {"*"}, .deny = {}};
  const OpenerScope deny_tel{.allow = {}, .deny = {"tel:*"}};
  EXPECT_FALSE(check_open_url("tel:1", std::nullopt, deny_tel, allow_all).has_value());
}

TEST(Scope, PathsAreCheckedAgainstTheirOwnEntries) {
  // Paths have no default permission: a path is open only where an allow entry matches it, and two
  // empty scopes refuse it.
  const OpenerScope downloads{.allow = {"/home/u/Downloads/*"}, .deny = {}};
  EXPECT_TRUE(check_open_path("/home/u/Downloads/a.pdf", std::nullopt, downloads, {}).has_value());
  EXPECT_EQ(check_open_path("/etc/shadow", std::nullopt, downloads, {}).error(),
            Error{"Not allowed to open path /etc/shadow"});
  EXPECT_EQ(check_open_path("/etc/shadow", "gedit", {}, {}).error(),
            Error{"Not allowed to open path /etc/shadow with gedit"});
}

TEST(RevealItems, GroupsByParentInOrder) {
  // "/b/" names the folder b itself, in /.
  const std::vector<fs::path> paths = {"/a/x", "/b/y", "/a/z", "/b/", "/a/sub/w"};
  // Groups come in the order their parent first appears, and items keep their order within a
  // group: /a/z joins /a/x although /b/y stands between them.
  auto groups = group_by_parent(paths);
  ASSERT_TRUE(groups.has_value()) << groups.error().message;
  // Stops the test here on a wrong count, since the indexing below would run past the end.
  ASSERT_EQ(groups->size(), 4u);
  EXPECT_EQ((*groups)[0].first, "/a");
  EXPECT_EQ((*groups)[0].second, (std::vector<fs::path>{"/a/x", "/a/z"}));
  EXPECT_EQ((*groups)[1].first, "/b");
  EXPECT_EQ((*groups)[1].second, (std::vector<fs::path>{"/b/y"}));
  // The trailing slash has to be dropped before the parent is taken; std::filesystem gives /b as
  // the parent of "/b/", which would put the folder in its own group.
  EXPECT_EQ((*groups)[2].first, "/");
  EXPECT_EQ((*groups)[2].second, (std::vector<fs::path>{"/b"}));
  EXPECT_EQ((*groups)[3].first, "/a/sub");
  EXPECT_EQ((*groups)[3].second, (std::vector<fs::path>{"/a/sub/w"}));
}

TEST(RevealItems, APathWithoutParentIsRefused) {
  // One bad path refuses the whole list, even though /a/x alone would be fine. The root needs its
  // own check because parent_path() of / is / again, not empty.
  for (const char* path : {"/", ""}) {
    const std::vector<fs::path> paths = {"/a/x", path};
    EXPECT_EQ(group_by_parent(paths).error(),
              Error{"Path doesn't have a parent: " + std::string(path)});
  }
  SystemOpener opener;
  const std::vector<fs::path> root = {"/"};
  EXPECT_EQ(opener.reveal_items(root).error(), Error{"Path doesn't have a parent: /"});
}

TEST(Extension, AnEmptyTargetOpensNothing) {
  SystemOpener opener;
  EXPECT_FALSE(opener.open_url("").has_value());
  EXPECT_FALSE(opener.open_path("").has_value());
}

TEST(Extension, AddsTheLinkClickScriptItIsGiven) {
  // Without a script the list is empty rather than holding a blank entry.
  EXPECT_TRUE(SystemOpener().page_scripts().empty());
  EXPECT_EQ(SystemOpener("/* clicks */").page_scripts(), std::vector<std::string>{"/* clicks */"});
  EXPECT_EQ(SystemOpener().name(), "opener");
}

// ---------------------------------------------------------------------------------------------
// Launches, in a child process

constexpr const char* kChildAction = "ZENTIK_OPENER_TEST_ACTION";

// Runs in the child only: one opener call as the environment describes it, its outcome written
// to a file ("ok" or the error's text).
TEST(OpenerChild, Run) {
  // Googletest also finds this test in an ordinary run, where the variable is unset and the test
  // is skipped.
  const char* action = std::getenv(kChildAction);
  if (action == nullptr) GTEST_SKIP() << "runs only as the child of the launch tests";
  const std::string target = std::getenv("ZENTIK_OPENER_TEST_TARGET");
  const char* with = std::getenv("ZENTIK_OPENER_TEST_WITH");
  SystemOpener opener;
  // An error from the opener is a result to report, not a failure of this test. The child still
  // exits with 0, so run_child can tell an opener error from a child that broke.
  Result<void> outcome;
  if (std::string_view(action) == "open_url") {
    outcome = opener.open_url(target, with ? std::optional<std::string_view>(with) : std::nullopt);
  } else if (std::string_view(action) == "open_path") {
    outcome = opener.open_path(target, with ? std::optional<std::string_view>(with) : std::nullopt);
  } else {
    // Any other action means revealing items, with one path on each line of the target.
    std::vector<fs::path> paths;
    std::istringstream lines(target);
    for (std::string line; std::getline(lines, line);) paths.emplace_back(line);
    outcome = opener.reveal_items(paths);
  }
  std::ofstream(std::getenv("ZENTIK_OPENER_TEST_OUTCOME"))
      << (outcome ? std::string("ok") : outcome.error().message);
}

using ::zentik::test_support::TempDir;

// A missing file reads as an empty string, so a child that wrote no outcome never looks like "ok".
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The permissions are set after writing, so the umask does not affect them; the recorder script
// needs its execute bits.
void write_text(const fs::path& file, std::string_view text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, perms);
}

// Starts a program with exactly the given environment and nothing inherited. Returns its process
// id, which the caller must wait for, or -1 if it did not start.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& log) {
  // These pointers borrow from the caller's strings, which outlive the call. Both arrays must end
  // in a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Has to follow the opening of descriptor 1: actions run in the order they were added, and this
  // one sends errors to the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself instead of setting errno, and 0 means success.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait before the process has ended, so only that case tries again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A process ended by a signal has no exit code and yields -1, which callers treat as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The files named `prefix`* in `folder`, each a list of lines; waits up to 30 seconds for
// `count` of them, since nothing waits for what is launched.
std::vector<std::vector<std::string>> wait_for_files(const fs::path& folder,
                                                     std::string_view prefix, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::vector<std::string>> found;
  do {
    // Each round reads the folder afresh, so files seen in an earlier round are not counted twice.
    found.clear();
    std::vector<fs::path> names;
    for (const auto& file : fs::directory_iterator(folder)) {
      // Files still being written have names that start with a dot, so they do not match the
      // prefix. They are renamed when complete, and what is read here is therefore whole.
      if (file.path().filename().string().starts_with(prefix)) names.push_back(file.path());
    }
    // Directory order is unspecified. Sorting puts the show-001, show-002 files in the order of
    // the calls.
    std::ranges::sort(names);
    for (const auto& name : names) {
      std::vector<std::string> lines;
      std::istringstream text(read_text(name));
      for (std::string line; std::getline(text, line);) lines.push_back(line);
      found.push_back(std::move(lines));
    }
    if (found.size() >= count) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  // After the deadline the caller gets what there is, so its comparison fails and prints the files
  // that did arrive.
  return found;
}

std::string file_uri(const fs::path& path) {
  // The test's folders hold only characters a file URI keeps as they are.
  return "file://" + path.string();
}

// Builds a small desktop in a temporary folder. SetUp installs the recorder as the default
// handler, run_child makes one opener call in a process that sees only this setup, and the test
// then reads what was recorded under calls() or shown. Tests that need a file manager call
// start_file_manager first, because run_child passes on the bus address it sets.
class Launch : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path& d = dir_.path();
    // Must exist before a launch: the recorder writes into it, and wait_for_files cannot list a
    // missing folder.
    fs::create_directories(calls());
    fs::create_directories(d / "home");
    // Writes one argument per line, so the test can see how the target was split. The file takes
    // the script's process id as its name, which keeps separate launches apart, and gets that name
    // only when finished.
    write_text(recorder(),
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$ZENTIK_CALLS/.call-$$\"\n"
               "mv \"$ZENTIK_CALLS/.call-$$\" \"$ZENTIK_CALLS/call-$$\"\n",
               fs::perms(0755));
    // Found through XDG_DATA_HOME, which environment() points at this data folder. The %u stands
    // for a single address or path.
    write_text(d / "data/applications/zentik-test-recorder.desktop",
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Recorder\n"
               "Exec=" +
                   recorder().string() +
                   " %u\n"
                   "MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;"
                   "inode/directory;\n");
    // The entry lists the types it can handle; this file makes it the default for them. GIO looks
    // for it under XDG_CONFIG_HOME.
    write_text(d / "config/mimeapps.list",
               "[Default Applications]\n"
               "x-scheme-handler/https=zentik-test-recorder.desktop\n"
               "x-scheme-handler/http=zentik-test-recorder.desktop\n"
               "x-scheme-handler/mailto=zentik-test-recorder.desktop\n"
               "inode/directory=zentik-test-recorder.desktop\n");
  }

  void TearDown() override {
    // Backwards, so the file manager stops before the bus it is connected to. Waiting for each one
    // leaves no process using the folder when it is removed.
    for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) {
      ::kill(*it, SIGTERM);
      wait_for(*it);
    }
  }

  fs::path calls() const { return dir_.path() / "calls"; }
  fs::path recorder() const { return dir_.path() / "bin/recorder"; }

  // The complete environment of each process started here. The system folders point to places the
  // fixture never creates, so the machine's own applications and defaults cannot be picked.
  std::vector<std::string> environment() const {
    const fs::path& d = dir_.path();
    return {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
            "HOME=" + (d / "home").string(),
            "XDG_DATA_HOME=" + (d / "data").string(),
            "XDG_CONFIG_HOME=" + (d / "config").string(),
            "XDG_DATA_DIRS=" + (d / "no-system-data").string(),
            "XDG_CONFIG_DIRS=" + (d / "no-system-config").string(),
            "DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
            "ZENTIK_CALLS=" + calls().string()};
  }

  // One opener call in a fresh process; its outcome.
  std::string run_child(const std::string& action, const std::string& target,
                        std::optional<std::string> with = std::nullopt) {
    auto env = environment();
    const fs::path outcome = dir_.path() / "outcome";
    // A test may run several children, and an outcome left by an earlier one must not be taken for
    // this one's.
    fs::remove(outcome);
    env.push_back(std::string(kChildAction) + "=" + action);
    env.push_back("ZENTIK_OPENER_TEST_TARGET=" + target);
    env.push_back("ZENTIK_OPENER_TEST_OUTCOME=" + outcome.string());
    if (with) env.push_back("ZENTIK_OPENER_TEST_WITH=" + *with);
    // The environment is built from nothing, so sanitizer settings would otherwise be lost in the
    // child.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      env.push_back(std::string("ASAN_OPTIONS=") + asan);
    const fs::path log = dir_.path() / "child.log";
    // The filter keeps the child to its one test; without it the child would run the launch tests
    // too and start children of its own.
    const pid_t pid = spawn({"/proc/self/exe", "--gtest_filter=OpenerChild.Run"}, env, log);
    if (pid < 0) return "(the child did not start)";
    // The texts in parentheses mean the child itself went wrong, and a test can tell them from an
    // opener error by the first character.
    if (wait_for(pid) != 0) return "(the child failed)\n" + read_text(log);
    return read_text(outcome);
  }

  // A private session bus with a file manager stand-in that records each ShowItems call.
  void start_file_manager() {
    const fs::path socket = dir_.path() / "bus";
    // Set before the first spawn, because environment() passes the address to the bus, the file
    // manager and later children.
    bus_address_ = "unix:path=" + socket.string();
    const pid_t bus =
        spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address_},
              environment(), dir_.path() / "bus.log");
    ASSERT_GT(bus, 0);
    // Recorded at once, so TearDown stops the bus even when a later assertion ends this function.
    helpers_.push_back(bus);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The socket file appears once the bus is listening; a file manager started earlier could fail
    // to connect.
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::exists(socket)) << read_text(dir_.path() / "bus.log");
    const fs::path shown = dir_.path() / "shown";
    fs::create_directories(shown);
    // The system's Python, which has the GObject bindings (tools/install-deps: python3-gi).
    const pid_t manager = spawn({"/usr/bin/python3", "-c", kFileManager, shown.string()},
                                environment(), dir_.path() / "file-manager.log");
    ASSERT_GT(manager, 0);
    helpers_.push_back(manager);
    // The ready file appears only after the name is owned and the object registered, so a
    // ShowItems call made from here on is answered.
    ASSERT_EQ(wait_for_files(shown, "ready", 1).size(), 1u)
        << read_text(dir_.path() / "bus.log") << read_text(dir_.path() / "file-manager.log");
  }

  // Writes the addresses of each call to a hidden file, then renames it to a numbered one, so a
  // reader sees only whole files and their names sort in call order. The call is answered after
  // the rename, so its record exists by the time the caller gets its reply.
  static constexpr const char* kFileManager = R"(
import os, sys
import gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib
out = sys.argv[1]
node = Gio.DBusNodeInfo.new_for_xml("""<node><interface name='org.freedesktop.FileManager1'>
  <method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>
</interface></node>""")
calls = [0]
def call(connection, sender, path, interface, method, parameters, invocation):
    uris, startup = parameters.unpack()
    calls[0] += 1
    with open(os.path.join(out, '.show'), 'w') as f:
        f.write(''.join(u + '\n' for u in uris))
    os.rename(os.path.join(out, '.show'), os.path.join(out, 'show-%03d' % calls[0]))
    invocation.return_value(None)
def acquired(connection, name):
    connection.register_object('/org/freedesktop/FileManager1', node.interfaces[0], call, None, None)
    open(os.path.join(out, 'ready'), 'w').close()
Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.FileManager1',
                 Gio.BusNameOwnerFlags.NONE, None, acquired, None)
GLib.MainLoop().run()
)";

  TempDir dir_;
  // Until start_file_manager replaces it, this address leads to no bus, so the opener finds no
  // file manager and has to use the default handler.
  std::string bus_address_ = "disabled:";
  std::vector<pid_t> helpers_;
};

TEST_F(Launch, WebAndMailLinksGoToTheDefaultHandler) {
  for (const std::string url : {"https://example.com/a?b=c#d", "mailto:someone@example.com"}) {
    // The folder is emptied for each address; otherwise the second round would find the first
    // one's record and stop waiting.
    fs::remove_all(calls());
    fs::create_directories(calls());
    EXPECT_EQ(run_child("open_url", url), "ok") << url;
    EXPECT_EQ(wait_for_files(calls(), "call-", 1), std::vector<std::vector<std::string>>{{url}});
  }
}

TEST_F(Launch, InAppBrowserMeansTheDefaultHandler) {
  // The name is not looked up as a program: the call succeeds and the recorder gets the address.
  EXPECT_EQ(run_child("open_url", "https://example.com/", "inAppBrowser"), "ok");
  EXPECT_EQ(wait_for_files(calls(), "call-", 1),
            std::vector<std::vector<std::string>>{{"https://example.com/"}});
}

TEST_F(Launch, ATargetNothingHandlesIsAnErrorAndOpensNothing) {
  const std::string outcome = run_child("open_url", "zentik-unhandled:thing");
  EXPECT_NE(outcome, "ok");
  EXPECT_FALSE(outcome.empty());
  // A text starting with a parenthesis comes from run_child, so this makes sure the error is the
  // opener's own.
  EXPECT_FALSE(outcome.starts_with("(")) << outcome;
  EXPECT_TRUE(fs::is_empty(calls()));
}

TEST_F(Launch, ANamedProgramGetsTheTargetAsItsOneArgument) {
  // The space, the semicolon and the $( ) would each change the recorded lines if a shell read the
  // target. The recorder has to receive it as one unchanged argument.
  const std::string target = "https://example.com/a b;$(touch pwned)";
  EXPECT_EQ(run_child("open_url", target, recorder().string()), "ok");
  EXPECT_EQ(wait_for_files(calls(), "call-", 1), std::vector<std::vector<std::string>>{{target}});
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
}

TEST_F(Launch, AnUnknownProgramIsNamed) {
  EXPECT_EQ(run_child("open_url", "https://example.com/", "zentik-no-such-program"),
            "unknown program zentik-no-such-program");
  EXPECT_TRUE(fs::is_empty(calls()));
}

TEST_F(Launch, AFolderOpensWhereNoFileManagerSelects) {
  const fs::path folder = dir_.path() / "Some Folder";
  fs::create_directories(folder);
  EXPECT_EQ(run_child("open_path", folder.string()), "ok");
  // GIO hands a local folder to the handler as its path.
  EXPECT_EQ(wait_for_files(calls(), "call-", 1),
            std::vector<std::vector<std::string>>{{folder.string()}});
}

TEST_F(Launch, AFolderIsShownSelectedByTheFileManager) {
  // A failed ASSERT inside the helper only leaves the helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(start_file_manager());
  const fs::path folder = dir_.path() / "shown-folder";
  fs::create_directories(folder);
  EXPECT_EQ(run_child("open_path", folder.string()), "ok");
  EXPECT_EQ(wait_for_files(dir_.path() / "shown", "show-", 1),
            std::vector<std::vector<std::string>>{{file_uri(folder)}});
  // The file manager took the request, so the default handler must not open the folder a second
  // time.
  EXPECT_TRUE(fs::is_empty(calls()));
}

TEST_F(Launch, RevealItemsAsksOnceForEachFolder) {
  ASSERT_NO_FATAL_FAILURE(start_file_manager());
  const fs::path a = dir_.path() / "a";
  const fs::path b = dir_.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  // The items of folder a are split by one of folder b, so calling once per run of neighbours
  // would give three calls instead of two. The items themselves are never created, only their
  // folders.
  const std::string paths =
      (a / "one").string() + "\n" + (b / "two").string() + "\n" + (a / "three").string() + "\n";
  EXPECT_EQ(run_child("reveal", paths), "ok");
  // The first call holds both items of a in their given order, and the second holds the one of b.
  EXPECT_EQ(wait_for_files(dir_.path() / "shown", "show-", 2),
            (std::vector<std::vector<std::string>>{{file_uri(a / "one"), file_uri(a / "three")},
                                                   {file_uri(b / "two")}}));
}

TEST_F(Launch, RevealItemsOpensTheFolderWithoutAFileManager) {
  const fs::path a = dir_.path() / "a";
  fs::create_directories(a);
  // With no bus to ask, revealing falls back to opening the parent: the recorder gets folder a,
  // not the item.
  EXPECT_EQ(run_child("reveal", (a / "one").string()), "ok");
  EXPECT_EQ(wait_for_files(calls(), "call-", 1),
            std::vector<std::vector<std::string>>{{a.string()}});
}

}  // namespace
}  // namespace zentik::desktop
