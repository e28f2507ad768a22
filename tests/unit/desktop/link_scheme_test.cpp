// The link scheme: which command lines carry a link, the event that announces it, and the
// registration on freedesktop.org desktops, checked by the launchers that read it (GIO's `gio
// open` and xdg-open) starting a recording stand-in for the program.
#include "desktop/link_scheme.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "desktop/freedesktop/base_dirs.hpp"
#include "desktop/freedesktop/exec_line.hpp"
#include "desktop/link_scheme_linux.hpp"
#include "tests/support/temp_dir.hpp"

namespace zentik::desktop {
namespace {

namespace fs = std::filesystem;

// The entry file is named after the scheme plus ".desktop", hence the doubled ending in the
// expected texts below.
constexpr std::string_view kScheme = "com.zentik.desktop";

using ::zentik::test_support::TempDir;

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& file, std::string_view text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  // Set explicitly after writing, since the mode of a newly created file depends on the umask.
  fs::permissions(file, perms);
}

// A registrar that must not be used: the take-link tests register nothing.
class UnusedRegistrar final : public SchemeRegistrar {
 public:
  Result<void> register_scheme(std::string_view) override { return fail("unused"); }
  Result<bool> is_registered(std::string_view) override { return fail("unused"); }
  Result<void> unregister(std::string_view) override { return fail("unused"); }
};

struct Emitted {
  std::string event;
  std::string payload;
};

struct Recorder {
  std::vector<Emitted> events;
  // The returned function holds a pointer to this Recorder, so the Recorder must outlive the
  // registry and stay where it is. The tests declare it first for that reason. Event and payload
  // arrive as views and are copied into strings, because they are read after the call has ended.
  EmitEvent emit() {
    return [this](std::string_view event, std::string_view payload) -> Result<void> {
      events.push_back({std::string(event), std::string(payload)});
      return {};
    };
  }
};

// Leaving out `schemes` configures just kScheme, while std::nullopt stands for a program with no
// link configuration at all.
LinkSchemeRegistry make_registry(EmitEvent emit,
                                 std::optional<std::vector<std::string>> schemes =
                                     std::vector<std::string>{std::string(kScheme)}) {
  return LinkSchemeRegistry(std::move(schemes), {}, std::move(emit),
                            std::make_unique<UnusedRegistrar>());
}

// ---------------------------------------------------------------------------------------------
// Which command lines carry a link

struct TakeLinkCase {
  // Becomes the end of the test's name, so it must be unique in the list and made of letters and
  // digits.
  const char* name;
  // Begins with the program's own name, as argv does; the link is looked for after it.
  std::vector<std::string> command_line;
  std::optional<std::string> link;  // as recorded and announced
};

class TakeLink : public testing::TestWithParam<TakeLinkCase> {};

TEST_P(TakeLink, RecordsAndAnnouncesOnlyALoneLinkOfTheScheme) {
  Recorder recorder;
  auto registry = make_registry(recorder.emit());
  registry.take_link_from_arguments(GetParam().command_line);

  const auto current = registry.get_current();
  // Without a link both sides must stay quiet: nothing recorded and no event sent.
  if (!GetParam().link) {
    EXPECT_FALSE(current.has_value());
    EXPECT_TRUE(recorder.events.empty());
    return;
  }
  ASSERT_TRUE(current.has_value());
  ASSERT_EQ(current->size(), 1u);
  EXPECT_EQ(current->front().href(), *GetParam().link);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].event, "deep-link://new-url");
  auto payload = json::parse(recorder.events[0].payload);
  ASSERT_TRUE(payload.has_value()) << payload.error().message;
  EXPECT_EQ(*payload, json::Value::array({*GetParam().link}));
}

// A link counts only as the sole argument after the program name, so one more argument on either
// side rules it out. The scheme is matched whole and without regard to case: "COM.Zentik.DESKTOP"
// is taken and lowered, while "com.zentik.desktop2" is not. The rest keeps its case, as in "Auth",
// and a space becomes %20. "C:\x" could be read as a URL with the scheme "c", so being a URL is
// not enough.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, TakeLink,
    testing::Values(
        TakeLinkCase{"OnlyArgument",
                     {"/usr/bin/zentik", "com.zentik.desktop://auth/callback#token=abc"},
                     "com.zentik.desktop://auth/callback#token=abc"},
        TakeLinkCase{"WithQuery",
                     {"zentik", "com.zentik.desktop://auth/callback?state=1&x=y#f"},
                     "com.zentik.desktop://auth/callback?state=1&x=y#f"},
        TakeLinkCase{"UpperCaseSchemeIsLowered",
                     {"zentik", "COM.Zentik.DESKTOP://Auth/callback#f"},
                     "com.zentik.desktop://Auth/callback#f"},
        TakeLinkCase{"NormalisedAsSerialised",
                     {"zentik", "com.zentik.desktop://auth/a b#c d"},
                     "com.zentik.desktop://auth/a%20b#c%20d"},
        TakeLinkCase{"SecondArgument",
                     {"zentik", "com.zentik.desktop://auth/callback#f", "--extra"},
                     std::nullopt},
        TakeLinkCase{"LinkAfterAnotherArgument",
                     {"zentik", "--autostart", "com.zentik.desktop://auth/callback#f"},
                     std::nullopt},
        TakeLinkCase{"NoArgument", {"zentik"}, std::nullopt},
        TakeLinkCase{"EmptyCommandLine", {}, std::nullopt},
        TakeLinkCase{"Autostart", {"zentik", "--autostart"}, std::nullopt},
        TakeLinkCase{"WindowsPath", {"zentik", "C:\\x"}, std::nullopt},
        TakeLinkCase{
            "ForeignScheme", {"zentik", "https://example.com/auth/callback"}, std::nullopt},
        TakeLinkCase{"SchemeAsPrefixOfAnother",
                     {"zentik", "com.zentik.desktop2://auth/callback"},
                     std::nullopt},
        TakeLinkCase{"NotAUrl", {"zentik", "auth/callback"}, std::nullopt},
        TakeLinkCase{"EmptyArgument", {"zentik", ""}, std::nullopt}),
    [](const testing::TestParamInfo<TakeLinkCase>& row) { return row.param.name; });

TEST(TakeLinkState, ANewLinkReplacesTheCurrentOne) {
  Recorder recorder;
  auto registry = make_registry(recorder.emit());
  registry.take_link_from_arguments(std::vector<std::string>{"z", "com.zentik.desktop://a/1"});
  registry.take_link_from_arguments(std::vector<std::string>{"z", "com.zentik.desktop://a/2"});
  // A command line without a link neither clears the recorded one nor sends an event, which is why
  // three calls give two events.
  registry.take_link_from_arguments(std::vector<std::string>{"z", "--autostart"});

  const auto current = registry.get_current();
  ASSERT_TRUE(current.has_value());
  ASSERT_EQ(current->size(), 1u);
  EXPECT_EQ(current->front().href(), "com.zentik.desktop://a/2");
  EXPECT_EQ(recorder.events.size(), 2u);
}

TEST(TakeLinkState, WithoutConfigurationNothingIsRecognised) {
  Recorder recorder;
  auto registry = make_registry(recorder.emit(), std::nullopt);
  registry.take_link_from_arguments(std::vector<std::string>{"z", "com.zentik.desktop://a/1"});
  EXPECT_FALSE(registry.get_current().has_value());
  EXPECT_TRUE(recorder.events.empty());
  // UnusedRegistrar answers every call with an error, so this success comes without its help: no
  // configured schemes means nothing to register.
  EXPECT_TRUE(registry.register_configured_schemes().has_value());
}

// Recording must not depend on the announcement. The three emitters return an error, throw, and
// are empty; an exception that escaped take_link_from_arguments would itself fail the test.
TEST(TakeLinkState, AFailingOrThrowingEmitterStillLeavesTheLinkRecorded) {
  int calls = 0;
  auto failing = make_registry([&](std::string_view, std::string_view) -> Result<void> {
    ++calls;
    return fail("no listener");
  });
  failing.take_link_from_arguments(std::vector<std::string>{"z", "com.zentik.desktop://a/1"});
  // Shows that the emitter was really reached, and that a failed announcement is not tried again.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(failing.get_current().has_value());

  auto throwing = make_registry([](std::string_view, std::string_view) -> Result<void> {
    throw std::runtime_error("listener broke");
  });
  throwing.take_link_from_arguments(std::vector<std::string>{"z", "com.zentik.desktop://a/1"});
  EXPECT_TRUE(throwing.get_current().has_value());

  // A null emitter leaves nothing to call, and the link is still kept for get_current.
  auto silent = make_registry(nullptr);
  silent.take_link_from_arguments(std::vector<std::string>{"z", "com.zentik.desktop://a/1"});
  EXPECT_TRUE(silent.get_current().has_value());
}

// The listener calls back into the registry while take_link_from_arguments is still running. That
// needs two things: the link is recorded before the event goes out, and no lock that get_current
// also takes is held during the call, or this test would hang.
TEST(TakeLinkState, AListenerMayReadTheCurrentLinks) {
  std::optional<std::vector<url::Url>> seen;
  LinkSchemeRegistry* self = nullptr;
  auto registry = make_registry([&](std::string_view, std::string_view) -> Result<void> {
    seen = self->get_current();
    return {};
  });
  // The lambda has to exist before the registry does, so it captures the pointer by reference and
  // sees the address set here.
  self = &registry;
  registry.take_link_from_arguments(std::vector<std::string>{"z", "com.zentik.desktop://a/1"});
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->front().href(), "com.zentik.desktop://a/1");
}

// ---------------------------------------------------------------------------------------------
// Configuration

TEST(ConfiguredSchemes, ReadFromTheDesktopBlock) {
  // No settings at all is a valid state, reported as std::nullopt and not as an error. Settings
  // without a "desktop" key, below, give the same answer.
  EXPECT_EQ(read_configured_schemes(nullptr).value(), std::nullopt);

  const json::Value settings =
      json::parse(R"({"desktop": {"schemes": ["com.zentik.desktop"]}})").value();
  EXPECT_EQ(read_configured_schemes(&settings).value(),
            std::vector<std::string>{"com.zentik.desktop"});

  const json::Value no_desktop = json::parse(R"({"mobile": []})").value();
  EXPECT_EQ(read_configured_schemes(&no_desktop).value(), std::nullopt);

  // Once a "desktop" block is there it must be complete: a block that is no object, lacks
  // "schemes", or holds anything but a list of strings is an error and does not pass for "not
  // configured". The bare [] fails because the settings themselves must be an object.
  for (const char* bad :
       {R"([])", R"({"desktop": []})", R"({"desktop": {}})",
        R"({"desktop": {"schemes": "com.zentik.desktop"}})", R"({"desktop": {"schemes": [1]}})"}) {
    const json::Value value = json::parse(bad).value();
    EXPECT_FALSE(read_configured_schemes(&value).has_value()) << bad;
  }
}

// ---------------------------------------------------------------------------------------------
// The Exec value of the entries

struct QuotingCase {
  const char* name;
  std::string program;
  std::string argument;      // as the Exec value holds it, before the file's own escaping
  std::string exec_in_file;  // the whole Exec line of the link entry, as written to the file
};

class ExecQuoting : public testing::TestWithParam<QuotingCase> {};

TEST_P(ExecQuoting, QuotesByTheDesktopEntryRules) {
  const auto& c = GetParam();
  // Tests the first of two layers, the quoting of the argument. The entry as a whole, checked
  // next, adds the escaping of the file format on top.
  EXPECT_EQ(freedesktop::quote_exec_argument(c.program), c.argument);

  const std::string entry = detail::scheme_desktop_entry("Zentik", c.program, kScheme);
  // The line breaks around the text make find match a complete line, so extra characters before or
  // after the Exec value would be noticed.
  EXPECT_NE(entry.find("\n" + c.exec_in_file + "\n"), std::string::npos) << entry;

  // GLib's own reading of the entry: the value's escapes, then the field codes ("%%" is a
  // percent sign, "%u" the link), then the quoting, gives back the program alone.
  GKeyFile* file = g_key_file_new();
  // Has to succeed before the Exec key can be read; it also shows that GLib accepts the entry as a
  // key file.
  ASSERT_TRUE(
      g_key_file_load_from_data(file, entry.c_str(), entry.size(), G_KEY_FILE_NONE, nullptr));
  // Reading the value as a string undoes the file's escaping, the outer layer. For the Dollar case
  // \\$HOME in the file becomes \$HOME here, and the quoting is still in place.
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(file);
  ASSERT_NE(exec, nullptr);
  std::string line = exec;
  g_free(exec);
  ASSERT_TRUE(line.ends_with(" %u")) << line;
  // Drops the three characters of " %u", which leaves the program's part of the line.
  line.resize(line.size() - 3);
  std::string expanded;
  // Copies each character and, after a percent sign, skips the next one. "/opt/100%%/zentik" gives
  // "/opt/100%", then the second sign is skipped, then "/zentik" follows. A percent sign left
  // single would lose the character behind it, and the comparison with c.program would fail.
  for (std::size_t i = 0; i < line.size(); ++i) {
    expanded += line[i];
    if (line[i] == '%') ++i;  // "%%"
  }
  gint argc = 0;
  gchar** argv = nullptr;
  // This only splits and unquotes. It expands no variables and runs no commands, so $HOME and `id`
  // have to come out as literal text.
  ASSERT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) << expanded;
  // More than one word would mean that a space in the path was not covered by the quotes.
  ASSERT_EQ(argc, 1) << expanded;
  EXPECT_EQ(argv[0], c.program);
  g_strfreev(argv);
}

// The Backslash row shows both layers at work: one backslash in the path becomes two in the
// argument and four in the file. A quote, dollar sign or backtick gains one backslash from the
// quoting, which the file then doubles. Spaces, apostrophes and semicolons need the surrounding
// quotes but no escape of their own. A percent sign is doubled and by itself calls for no quotes.
// A tab stays a real tab in the argument and turns into \t only in the file.
INSTANTIATE_TEST_SUITE_P(
    Programs, ExecQuoting,
    testing::Values(
        QuotingCase{"Plain", "/usr/bin/zentik", "/usr/bin/zentik", "Exec=/usr/bin/zentik %u"},
        QuotingCase{"Spaces", "/opt/Zentik Desktop/zentik", "\"/opt/Zentik Desktop/zentik\"",
                    "Exec=\"/opt/Zentik Desktop/zentik\" %u"},
        QuotingCase{"DoubleQuote", "/opt/a\"b/zentik", "\"/opt/a\\\"b/zentik\"",
                    "Exec=\"/opt/a\\\\\"b/zentik\" %u"},
        QuotingCase{"Apostrophe", "/home/o'neil/zentik", "\"/home/o'neil/zentik\"",
                    "Exec=\"/home/o'neil/zentik\" %u"},
        QuotingCase{"Dollar", "/opt/$HOME/zentik", "\"/opt/\\$HOME/zentik\"",
                    "Exec=\"/opt/\\\\$HOME/zentik\" %u"},
        QuotingCase{"Backtick", "/opt/`id`/zentik", "\"/opt/\\`id\\`/zentik\"",
                    "Exec=\"/opt/\\\\`id\\\\`/zentik\" %u"},
        QuotingCase{"Backslash", "/opt/a\\b/zentik", "\"/opt/a\\\\b/zentik\"",
                    "Exec=\"/opt/a\\\\\\\\b/zentik\" %u"},
        QuotingCase{"Percent", "/opt/100%/zentik", "/opt/100%%/zentik",
                    "Exec=/opt/100%%/zentik %u"},
        QuotingCase{"PercentInQuotes", "/opt/100% sure/zentik", "\"/opt/100%% sure/zentik\"",
                    "Exec=\"/opt/100%% sure/zentik\" %u"},
        QuotingCase{"Semicolon", "/opt/a;b/zentik", "\"/opt/a;b/zentik\"",
                    "Exec=\"/opt/a;b/zentik\" %u"},
        QuotingCase{"Tab", "/opt/a\tb/zentik", "\"/opt/a\tb/zentik\"",
                    "Exec=\"/opt/a\\tb/zentik\" %u"}),
    [](const testing::TestParamInfo<QuotingCase>& row) { return row.param.name; });

// ---------------------------------------------------------------------------------------------
// Registration in temporary folders

class Registration : public testing::Test {
 protected:
  // The launcher tests set XDG_DATA_HOME to "data" and XDG_CONFIG_HOME to "config" in the same
  // folder. These paths must stay in step with that, or the launchers would look elsewhere.
  fs::path applications() const { return dir_.path() / "data/applications"; }
  fs::path mimeapps() const { return dir_.path() / "config/mimeapps.list"; }
  fs::path entry() const { return applications() / "com.zentik.desktop.desktop"; }

  // Each call gives a new registry over the same files, so two of them with different programs can
  // play a program that was moved. The lambda keeps its own copy of `program`, since the registrar
  // lives on after this function returns.
  LinkSchemeRegistry registry(std::string program) const {
    auto registrar = std::make_unique<XdgSchemeRegistrar>(
        XdgSchemePlaces{applications(), mimeapps()},
        XdgSchemeOptions{.app_name = "Zentik",
                         .program_path = [program]() -> Result<std::string> { return program; },
                         .refresh_database = true});
    return LinkSchemeRegistry(std::vector<std::string>{std::string(kScheme)}, {}, nullptr,
                              std::move(registrar));
  }

  TempDir dir_;
};

TEST_F(Registration, WritesTheEntryAndMakesItTheDefaultHandler) {
  auto links = registry("/opt/Zentik Desktop/zentik");
  // Before anything is written the answer is a plain false; neither the missing entry nor the
  // missing list counts as an error.
  EXPECT_FALSE(links.is_registered(kScheme).value());
  ASSERT_TRUE(links.register_configured_schemes().has_value());

  // The path has a space and is therefore quoted, while %u stays outside the quotes, where a
  // launcher puts the link.
  EXPECT_EQ(read_text(entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Zentik\n"
            "Exec=\"/opt/Zentik Desktop/zentik\" %u\n"
            "MimeType=x-scheme-handler/com.zentik.desktop;\n"
            "NoDisplay=true\n");
  EXPECT_EQ(fs::status(entry()).permissions(), fs::perms(0644));
  // A missing list is created.
  EXPECT_EQ(read_text(mimeapps()),
            "[Default Applications]\n"
            "x-scheme-handler/com.zentik.desktop=com.zentik.desktop.desktop\n");
  EXPECT_TRUE(links.is_registered(kScheme).value());
}

TEST_F(Registration, EditingTheListKeepsEverythingElse) {
  // Each peculiarity here has to survive: the comment, the same key in another group, the spaces
  // around an equals sign and the \r\n line ends of the last group. Only the scheme's line under
  // [Default Applications] may change.
  const std::string before =
      "# my defaults\n"
      "[Added Associations]\n"
      "x-scheme-handler/com.zentik.desktop=old.desktop;\n"
      "text/plain=gedit.desktop;\n"
      "\n"
      "[Default Applications]\n"
      "x-scheme-handler/https=firefox.desktop\n"
      "x-scheme-handler/com.zentik.desktop=old.desktop;\n"
      "text/html = firefox.desktop\n"
      "\n"
      "[Removed Associations]\r\n"
      "image/png=gimp.desktop;\r\n";
  // 0600 differs from the 0644 that write_text sets by default, so the check further down shows
  // that rewriting the list keeps its permissions.
  write_text(mimeapps(), before, fs::perms(0600));

  auto links = registry("/usr/bin/zentik");
  ASSERT_TRUE(links.register_scheme(kScheme).has_value());
  // The old value is replaced on its own line, between https and text/html. Under [Added
  // Associations] the same key still names old.desktop.
  const std::string registered =
      "# my defaults\n"
      "[Added Associations]\n"
      "x-scheme-handler/com.zentik.desktop=old.desktop;\n"
      "text/plain=gedit.desktop;\n"
      "\n"
      "[Default Applications]\n"
      "x-scheme-handler/https=firefox.desktop\n"
      "x-scheme-handler/com.zentik.desktop=com.zentik.desktop.desktop\n"
      "text/html = firefox.desktop\n"
      "\n"
      "[Removed Associations]\r\n"
      "image/png=gimp.desktop;\r\n";
  EXPECT_EQ(read_text(mimeapps()), registered);
  EXPECT_EQ(fs::status(mimeapps()).permissions(), fs::perms(0600));
  EXPECT_TRUE(links.is_registered(kScheme).value());

  // Registering again changes nothing.
  ASSERT_TRUE(links.register_scheme(kScheme).has_value());
  // A second line for the same key, or any other growth of the file, would show here. Registering
  // can thus be repeated at every start.
  EXPECT_EQ(read_text(mimeapps()), registered);

  ASSERT_TRUE(links.unregister(kScheme).has_value());
  EXPECT_FALSE(fs::exists(entry()));
  // Our line is removed and nothing takes its place: the earlier default, old.desktop, is not
  // brought back. The remaining lines are as they were.
  EXPECT_EQ(read_text(mimeapps()),
            "# my defaults\n"
            "[Added Associations]\n"
            "x-scheme-handler/com.zentik.desktop=old.desktop;\n"
            "text/plain=gedit.desktop;\n"
            "\n"
            "[Default Applications]\n"
            "x-scheme-handler/https=firefox.desktop\n"
            "text/html = firefox.desktop\n"
            "\n"
            "[Removed Associations]\r\n"
            "image/png=gimp.desktop;\r\n");
  EXPECT_FALSE(links.is_registered(kScheme).value());
}

TEST_F(Registration, AGroupIsAddedToAListWithoutOne) {
  // The last line has no line break on purpose. One must be added first, or the new group's
  // heading would be glued to the gedit line; the blank line then sets the groups apart.
  write_text(mimeapps(), "[Added Associations]\ntext/plain=gedit.desktop;");
  auto links = registry("/usr/bin/zentik");
  ASSERT_TRUE(links.register_scheme(kScheme).has_value());
  EXPECT_EQ(read_text(mimeapps()),
            "[Added Associations]\n"
            "text/plain=gedit.desktop;\n"
            "\n"
            "[Default Applications]\n"
            "x-scheme-handler/com.zentik.desktop=com.zentik.desktop.desktop\n");
}

TEST_F(Registration, AnotherProgramOrHandlerIsNotOurRegistration) {
  ASSERT_TRUE(registry("/old/place/zentik").register_scheme(kScheme).has_value());
  auto moved = registry("/new/place/zentik");
  // The entry exists and the list points to it, but its Exec line names the old program. A
  // registration counts only for the program that asks.
  EXPECT_FALSE(moved.is_registered(kScheme).value());

  // Starting from the new place registers it there.
  ASSERT_TRUE(moved.register_scheme(kScheme).has_value());
  EXPECT_TRUE(moved.is_registered(kScheme).value());
  EXPECT_NE(read_text(entry()).find("Exec=/new/place/zentik %u\n"), std::string::npos);

  // Only the list changes here; our entry is still there with the right program. So is_registered
  // needs both files to agree.
  write_text(mimeapps(),
             "[Default Applications]\nx-scheme-handler/com.zentik.desktop=other.desktop\n");
  EXPECT_FALSE(moved.is_registered(kScheme).value());

  // The user's choice of another handler survives our unregistering.
  ASSERT_TRUE(moved.unregister(kScheme).has_value());
  // Unregistering takes the scheme's line out only if it names our entry. Our entry file goes in
  // either case.
  EXPECT_EQ(read_text(mimeapps()),
            "[Default Applications]\nx-scheme-handler/com.zentik.desktop=other.desktop\n");
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(Registration, MissingPiecesAreFalseAndUnreadableOnesErrors) {
  auto links = registry("/usr/bin/zentik");
  ASSERT_TRUE(links.register_scheme(kScheme).has_value());
  // Removes one half at a time: first the entry while the list still names it, then, after
  // registering again, the list while the entry is still there.
  fs::remove(entry());
  EXPECT_FALSE(links.is_registered(kScheme).value());

  ASSERT_TRUE(links.register_scheme(kScheme).has_value());
  fs::remove(mimeapps());
  EXPECT_FALSE(links.is_registered(kScheme).value());

  // A folder where the list should be cannot be read, nor is it replaced.
  fs::create_directories(mimeapps());
  auto checked = links.is_registered(kScheme);
  // An error and not false: whether the scheme is registered cannot be told when the list exists
  // but cannot be read. The message must name the file, so that a user can find it.
  ASSERT_FALSE(checked.has_value());
  EXPECT_NE(checked.error().message.find("mimeapps.list"), std::string::npos)
      << checked.error().message;
  EXPECT_FALSE(links.register_scheme(kScheme).has_value());
  EXPECT_TRUE(fs::is_directory(mimeapps()));
}

TEST_F(Registration, ANameThatIsNoSchemeIsRefused) {
  auto links = registry("/usr/bin/zentik");
  // The scheme becomes part of a file name and of a key in the list, so names that could lead out
  // of the folder or break the line must be refused. Upper case is refused here too, although
  // links may arrive in it, and a scheme may not begin with a digit.
  for (const char* bad : {"../../evil", "a/b", "", "Com.Zentik", "1abc", "a b"}) {
    EXPECT_FALSE(links.register_scheme(bad).has_value()) << bad;
    EXPECT_FALSE(links.is_registered(bad).has_value()) << bad;
    EXPECT_FALSE(links.unregister(bad).has_value()) << bad;
  }
  // The refusal comes before any writing: not even the folder for the entries was created.
  EXPECT_FALSE(fs::exists(dir_.path() / "data"));
  EXPECT_FALSE(fs::exists(mimeapps()));
}

TEST(ProgramPath, TheAppImageOnlyWhenRunningFromIt) {
  using freedesktop::detail::choose_program_path;
  // An AppImage runs from a folder that is mounted only while it runs, so this path would be of no
  // use in an entry read later.
  const std::string exe = "/tmp/.mount_ZentikAbc/usr/bin/zentik";
  // The arguments are the running program, the AppImage file and its mount folder. The program
  // lies inside the folder, so the AppImage is chosen; the next check shows that a slash at the
  // folder's end makes no difference.
  EXPECT_EQ(choose_program_path(exe, "/home/u/Zentik.AppImage", "/tmp/.mount_ZentikAbc"),
            "/home/u/Zentik.AppImage");
  EXPECT_EQ(choose_program_path(exe, "/home/u/Zentik.AppImage", "/tmp/.mount_ZentikAbc/"),
            "/home/u/Zentik.AppImage");
  // Inherited by a program started from inside another AppImage.
  EXPECT_EQ(choose_program_path("/usr/bin/zentik", "/home/u/Other.AppImage", "/tmp/.mount_Oth"),
            "/usr/bin/zentik");
  // "ZentikAbcd" starts with the same characters as the mount folder but is a different one.
  // Comparing by prefix must therefore stop at a slash.
  EXPECT_EQ(choose_program_path("/tmp/.mount_ZentikAbcd/zentik", "/home/u/Z.AppImage",
                                "/tmp/.mount_ZentikAbc"),
            "/tmp/.mount_ZentikAbcd/zentik");
  // Without the AppImage's path, or with a relative one, the program's own path is used. So it is
  // with "/" as the mount folder, since every program lies below that and it would prove nothing.
  EXPECT_EQ(choose_program_path(exe, std::nullopt, "/tmp/.mount_ZentikAbc"), exe);
  EXPECT_EQ(choose_program_path(exe, "Zentik.AppImage", "/tmp/.mount_ZentikAbc"), exe);
  EXPECT_EQ(choose_program_path(exe, "/home/u/Zentik.AppImage", "/"), exe);
}

// ---------------------------------------------------------------------------------------------
// The launchers that read the registration start the program with the link

// Runs a command with exactly `env`, its output into `log`; returns its exit status.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const fs::path& log) {
  std::vector<char*> args;
  // posix_spawnp takes char* for historical reasons. The pointers refer to the caller's strings,
  // which outlive the call, and both lists must end with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With an empty input, a launcher that asks a question gets an end of file and cannot hang the
  // test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The actions run in the order they were added, so output 1 must already be the log when 2 is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // The command is looked up in this process's PATH, not in the one inside envp. A failure comes
  // back as the return value and not through errno.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A signal may interrupt the wait before the child has ended, so it is then simply repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit status; -1 cannot be confused with one, since those run
  // from 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The stand-in's calls: the arguments of each, one per line. Waits for the first to arrive,
// since launchers do not wait for what they start.
std::vector<std::string> wait_for_call(const fs::path& calls) {
  // The steady clock is not moved by changes to the system time, so the limit is really 30
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // The folder must exist by now, or the iterator throws; make_stand_in creates it.
    for (const auto& file : fs::directory_iterator(calls)) {
      if (!file.path().filename().string().starts_with("call-")) continue;
      std::vector<std::string> arguments;
      std::istringstream lines(read_text(file.path()));
      // An empty argument still gives an empty line and is kept, so the result also shows how many
      // arguments arrived.
      for (std::string line; std::getline(lines, line);) arguments.push_back(line);
      return arguments;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Cannot equal a link, so the caller's comparison fails and prints this text as the reason.
  return {"(no call within 30 seconds)"};
}

class Launchers : public Registration {
 protected:
  // A program that records its arguments, in a folder whose name needs every kind of quoting.
  fs::path make_stand_in(const std::string& folder) {
    const fs::path program = dir_.path() / folder / "zentik";
    // The arguments go to a hidden file first, and mv then renames it within the same folder,
    // which happens in one step. wait_for_call thus sees either nothing or the complete list. $$
    // is the shell's process number and keeps separate calls in separate files. Mode 0755 is
    // needed because launchers execute the script directly.
    write_text(program,
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$ZENTIK_CALLS/.call-$$\"\n"
               "mv \"$ZENTIK_CALLS/.call-$$\" \"$ZENTIK_CALLS/call-$$\"\n",
               fs::perms(0755));
    fs::create_directories(calls());
    return program;
  }
  fs::path calls() const { return dir_.path() / "calls"; }

  // Only our temporary folders: no system handler (and no real browser) can be chosen.
  std::vector<std::string> environment() const {
    const fs::path& d = dir_.path();
    return {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
            "HOME=" + (d / "home").string(),
            "XDG_DATA_HOME=" + (d / "data").string(),
            "XDG_CONFIG_HOME=" + (d / "config").string(),
            "XDG_DATA_DIRS=" + (d / "no-system-data").string(),
            "XDG_CONFIG_DIRS=" + (d / "no-system-config").string(),
            "DBUS_SESSION_BUS_ADDRESS=disabled:",
            "ZENTIK_CALLS=" + calls().string()};
  }
};

TEST_F(Launchers, GioOpenStartsTheRegisteredProgramWithTheLink) {
  // No "%" in the folder's name: GLib checks that an entry's program exists before it turns
  // "%%" back into "%", and so passes over such an entry.
  const fs::path program = make_stand_in("Zentik's $HOME `x` \"q\" a\\b");
  ASSERT_TRUE(registry(program.string()).register_scheme(kScheme).has_value());

  // Space code, hash and ampersand have to arrive as they are: "a%20b" must not be decoded, and
  // "&" must not be taken for shell syntax.
  const std::string link = "com.zentik.desktop://auth/callback#code=a%20b&state=1";
  const fs::path log = dir_.path() / "gio.log";
  // Status 0 only says that the launcher was content. Whether the right program got the link is
  // known from the recorded call below.
  ASSERT_EQ(run({"gio", "open", link}, environment(), log), 0) << read_text(log);
  // The whole list is compared, so the link must arrive as a single argument, neither split nor
  // joined by others.
  EXPECT_EQ(wait_for_call(calls()), std::vector<std::string>{link}) << read_text(log);
}

TEST_F(Launchers, XdgOpenStartsTheRegisteredProgramWithTheLink) {
  if (::access("/usr/bin/xdg-open", X_OK) != 0) GTEST_SKIP() << "xdg-open is not installed";
  // xdg-open's own reading of Exec splits at spaces and knows no quoting, so its stand-in
  // lives at a plain path.
  const fs::path program = make_stand_in("plain");
  ASSERT_TRUE(registry(program.string()).register_scheme(kScheme).has_value());

  const std::string link = "com.zentik.desktop://auth/callback#code=1";
  auto env = environment();
  // xdg-open asks the registered handlers only when it believes a display is there; nothing
  // connects to it.
  env.push_back("WAYLAND_DISPLAY=zentik-test-no-display");
  const fs::path log = dir_.path() / "xdg-open.log";
  // The log holds the launcher's output and error text together, and it is printed when this check
  // or the next one fails.
  ASSERT_EQ(run({"xdg-open", link}, env, log), 0) << read_text(log);
  EXPECT_EQ(wait_for_call(calls()), std::vector<std::string>{link}) << read_text(log);
}

}  // namespace
}  // namespace zentik::desktop
