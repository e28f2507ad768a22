/*
 * Checks the command lines that start Windows installers, without starting a process. Tables fix
 * the exact text for each mode, while round-trip tests split that text again with
 * split_command_line and compare it with the arguments that went in. Program arguments for an MSI
 * package pass through two layers of quoting, one for the program itself and one for the
 * LAUNCHAPPARGS value around it, so that test splits twice.
 */
#include "src/updater/installer_command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentik::updater {
namespace {

// Splits a command line the way the Microsoft C runtime (and CommandLineToArgvW, for everything
// these tests feed it) does: white space separates arguments outside quotes; 2n backslashes
// before a quote give n backslashes and the quote opens or closes quoting; 2n+1 give n and a
// literal quote; other backslashes are literal. Inside quotes a doubled quote is one literal
// quote and quoting goes on, which is also how msiexec reads a quoted property value.
std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    // Tested after the blanks are skipped, so trailing blanks do not add an empty argument.
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          // Three backslashes and a quote give one backslash and a literal quote. With two, the
          // quote is left in place, and the next pass of the loop lets it open or close quoting.
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (line[i] == '"') {
        // The pair counts only inside quotes. So "" opens and closes and gives an empty argument,
        // while """" opens, adds one literal quote and closes.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    // Reached even when arg is empty, which is how "" survives as an argument.
    args.push_back(std::move(arg));
  }
}

// Program arguments come before installer arguments here, the reverse of the field order below.
// Both have the same type, so swapping them would compile.
InstallerSettings installer(InstallMode mode, std::vector<std::string> program_args = {},
                            std::vector<std::string> installer_args = {}, bool relaunch = true) {
  return {.mode = mode,
          .installer_args = std::move(installer_args),
          .program_args = std::move(program_args),
          .relaunch = relaunch};
}

// With relaunch off, /R, /ARGS and the program arguments all disappear, but the installer's own
// arguments stay. Basic UI leaves out /R and still passes /ARGS.
TEST(SetupProgramLaunch, FollowsTheModeAndRelaunchesWithTheProgramsArguments) {
  const struct {
    InstallerSettings settings;
    std::string parameters;
  } cases[] = {
      {installer(InstallMode::passive), "/P /UPDATE /R /ARGS"},
      {installer(InstallMode::passive, {"--autostart"}), "/P /UPDATE /R /ARGS --autostart"},
      {installer(InstallMode::quiet, {"--autostart"}), "/S /UPDATE /R /ARGS --autostart"},
      {installer(InstallMode::basic_ui, {"--autostart"}), "/UPDATE /ARGS --autostart"},
      {installer(InstallMode::passive, {"a", "b"}, {"/D=x", "/NCRC"}),
       "/P /UPDATE /R /ARGS a b /D=x /NCRC"},
      {installer(InstallMode::passive, {"a"}, {"/NCRC"}, false), "/P /UPDATE /NCRC"},
      {installer(InstallMode::basic_ui, {}, {}, false), "/UPDATE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    const auto launch = setup_program_launch("C:\\Temp\\Zentik-1.4.0-installer.exe", c.settings);
    EXPECT_EQ(launch.file, "C:\\Temp\\Zentik-1.4.0-installer.exe");
    EXPECT_EQ(launch.parameters, c.parameters);
    // A launch carries its arguments both as a list and as one line; this keeps the two in step.
    EXPECT_EQ(split_command_line(launch.parameters), launch.arguments);
  }
}

// The two relaunch properties come last, after the installer's own arguments, and both vanish when
// relaunch is off. Without program arguments LAUNCHAPPARGS is still present, with an empty value.
TEST(WindowsInstallerLaunch, RunsMsiexecWithTheModesSwitch) {
  const std::string package = "C:\\Temp\\Zentik-1.4.0-updater-aB3dE9\\Zentik-1.4.0-installer.msi";
  const struct {
    InstallerSettings settings;
    std::string parameters;
  } cases[] = {
      {installer(InstallMode::passive),
       "/i " + package + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
      {installer(InstallMode::quiet, {"--autostart"}),
       "/i " + package + " /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--autostart\""},
      {installer(InstallMode::basic_ui, {"a", "b"}, {"TARGETDIR=C:\\Z"}),
       "/i " + package + " /qb+ /promptrestart TARGETDIR=C:\\Z AUTOLAUNCHAPP=True " +
           "LAUNCHAPPARGS=\"a b\""},
      {installer(InstallMode::passive, {"a"}, {}, false),
       "/i " + package + " /passive /promptrestart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    const auto launch = windows_installer_launch(package, c.settings, "C:\\Windows");
    EXPECT_EQ(launch.file, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(launch.parameters, c.parameters);
  }
  // Without a Windows directory only the bare name is given, and finding the program is left to
  // the system.
  EXPECT_EQ(windows_installer_launch(package, installer(InstallMode::passive), std::nullopt).file,
            "msiexec.exe");
}

// The escaped text is placed inside a quoted property value, where a quote is written twice. So
// ""two words"" reaches the program as "two words", and the four quotes for an empty argument
// become "".
TEST(LaunchAppArgs, EscapesEachArgumentForMsiexec) {
  // An argument with a leading dash is split at its first equals sign and only the value is
  // quoted: --name=a=b c becomes --name=""a=b c"". Without the dash the whole argument is quoted.
  // A lone quote becomes eight: msiexec halves them to four, which the program reads as one
  // literal quote.
  const struct {
    std::string argument;
    std::string escaped;
  } cases[] = {
      {"", "\"\"\"\""},
      {"--autostart", "--autostart"},
      {"com.zentik.desktop://auth/callback#a=b", "com.zentik.desktop://auth/callback#a=b"},
      {"two words", "\"\"two words\"\""},
      {"--name=two words", "--name=\"\"two words\"\""},
      {"--name=a=b c", "--name=\"\"a=b c\"\""},
      {"-x=", "-x="},
      {"-x= ", "-x=\"\" \"\""},
      {"say \"hi\"", "\"\"say \"\"\"\"hi\"\"\"\"\"\""},
      {"\"", "\"\"\"\"\"\"\"\""},
      {"--q=\"x\"", "--q=\"\"\"\"\"\"x\"\"\"\"\"\""},
      {"no-dash=two words", "\"\"no-dash=two words\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(escape_launch_app_arg(c.argument), c.escaped);
  }
}

TEST(WindowsArguments, AreQuotedSoThatTheyReadBackUnchanged) {
  // Backslashes are the hard part: they are literal until a quote follows, and the closing quote
  // counts as one.
  const std::vector<std::string> arguments = {
      "plain",
      "",
      "C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\Zentik-1.4.0-updater-aB3dE9\\x.msi",
      "tab\there",
      "quote\"inside",
      "\"",
      "back\\slash",
      "ends with backslash\\",
      "ends with two\\\\",
      "\\\\server\\share name\\",
      "slash before quote\\\"x",
      "two slashes before quote\\\\\"x",
      "new\nline",
      "ünïcödé and space",
  };
  for (const auto& argument : arguments) {
    SCOPED_TRACE(argument);
    // Comparing with a list of one also catches an argument that falls apart into two or
    // disappears.
    EXPECT_EQ(split_command_line(quote_windows_argument(argument)),
              std::vector<std::string>{argument});
  }
  EXPECT_EQ(quote_windows_argument("plain"), "plain");
  EXPECT_EQ(quote_windows_argument(""), "\"\"");
  EXPECT_EQ(quote_windows_argument("a b"), "\"a b\"");
  EXPECT_EQ(quote_windows_argument("a\"b"), "\"a\\\"b\"");
  // The final backslash is doubled because a single one would turn the closing quote into a
  // literal quote and leave the argument open.
  EXPECT_EQ(quote_windows_argument("a b\\"), "\"a b\\\\\"");
  EXPECT_EQ(quote_windows_argument("a\\b"), "a\\b");
}

// A temporary directory under a user name with a space must reach msiexec as one path, and the
// relaunch arguments must come back out of LAUNCHAPPARGS: msiexec reads the property value, and
// the installer starts the program with that value as its command line.
TEST(WindowsArguments, ComposeWithLaunchAppArgs) {
  const std::string package =
      "C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\Zentik-1.4.0-updater-aB3dE9\\"
      "Zentik-1.4.0-installer.msi";
  const std::vector<std::vector<std::string>> program_args_cases = {
      {},
      {"--autostart"},
      {"two words", "--autostart"},
      {"--name=two words"},
      {"say \"hi\"", "--q=\"x\"", ""},
      {"com.zentik.desktop://auth/callback#state=a%20b"},
  };
  for (const auto& program_args : program_args_cases) {
    SCOPED_TRACE(testing::PrintToString(program_args));
    const auto launch = windows_installer_launch(
        package, installer(InstallMode::passive, program_args, {"INSTALLDIR=C:\\Program Files\\Z"}),
        "C:\\Windows");
    // First reading, as msiexec does it. For the third case the last element becomes
    // LAUNCHAPPARGS="two words" --autostart, with one layer of quotes gone.
    const auto read = split_command_line(launch.parameters);
    // Has to stop the test on failure, because the lines below index up to element 6.
    ASSERT_EQ(read.size(), 7u) << launch.parameters;
    EXPECT_EQ(std::vector(read.begin(), read.begin() + 6),
              (std::vector<std::string>{"/i", package, "/passive", "/promptrestart",
                                        "INSTALLDIR=C:\\Program Files\\Z", "AUTOLAUNCHAPP=True"}));
    ASSERT_TRUE(read[6].starts_with("LAUNCHAPPARGS=")) << read[6];
    // Second reading, as the started program does it. The prefix LAUNCHAPPARGS= is 14 characters
    // long, so the rest is the bare value.
    EXPECT_EQ(split_command_line(read[6].substr(14)), program_args) << read[6];
  }

  // The setup program gets the arguments themselves, quoted the same way.
  const std::vector<std::string> program_args = {"two words", "say \"hi\"", "--autostart"};
  const auto launch = setup_program_launch(
      package, installer(InstallMode::passive, program_args, {"/D=C:\\Program Files\\Z"}));
  // Only one layer is needed here, so inner quotes get a backslash instead of being doubled, and
  // an argument with a space is quoted whole, even after an equals sign.
  EXPECT_EQ(launch.parameters,
            "/P /UPDATE /R /ARGS \"two words\" \"say \\\"hi\\\"\" --autostart "
            "\"/D=C:\\Program Files\\Z\"");
  EXPECT_EQ(split_command_line(launch.parameters), launch.arguments);
}

}  // namespace
}  // namespace zentik::updater
