/*
 * Builds the command lines that start a Windows installer, either a setup program or a package run
 * by msiexec. Each Launch carries its arguments twice, as a list and as one string in which they
 * are joined and quoted. Arguments meant for the relaunched program follow "/ARGS" for a setup
 * program, but for msiexec they are packed into a single property, which needs the different
 * escaping of escape_launch_app_arg().
 */
#include "src/updater/installer_command_line.hpp"

#include <algorithm>

namespace zentik::updater {
namespace {

// Arguments travel as UTF-8; the Windows starter widens them. path::string() would narrow to the
// system code page there and lose a user name outside it.
std::string utf8(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// An empty result means no switch at all, and the caller must leave it out: quoted, it would
// become an empty argument.
std::string_view setup_program_switch(InstallMode mode) {
  switch (mode) {
    case InstallMode::basic_ui:
      return {};
    case InstallMode::quiet:
      return "/S";
    case InstallMode::passive:
      break;
  }
  return "/P";
}

std::string_view windows_installer_switch(InstallMode mode) {
  switch (mode) {
    case InstallMode::basic_ui:
      return "/qb+";
    case InstallMode::quiet:
      return "/quiet";
    case InstallMode::passive:
      break;
  }
  return "/passive";
}

// Continuing behind the inserted text is essential here: escape_launch_app_arg() replaces a quote
// with four quotes, and searching those again would never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The argument must already be quoted or escaped, because it is added as it is.
void append_parameter(std::string& parameters, std::string_view argument) {
  if (!parameters.empty()) parameters += ' ';
  parameters += argument;
}

}  // namespace

Launch setup_program_launch(const std::filesystem::path& installer,
                            const InstallerSettings& settings) {
  Launch launch{.file = installer, .arguments = {}, .parameters = {}};
  auto& args = launch.arguments;
  if (const auto mode_switch = setup_program_switch(settings.mode); !mode_switch.empty()) {
    args.emplace_back(mode_switch);
  }
  args.emplace_back("/UPDATE");
  if (settings.relaunch) {
    if (settings.mode != InstallMode::basic_ui) args.emplace_back("/R");
    args.emplace_back("/ARGS");
    args.insert(args.end(), settings.program_args.begin(), settings.program_args.end());
  }
  args.insert(args.end(), settings.installer_args.begin(), settings.installer_args.end());
  // A passive install that relaunches with the arguments --tab and my file gives: /P /UPDATE /R
  // /ARGS --tab "my file"
  for (const auto& argument : args)
    append_parameter(launch.parameters, quote_windows_argument(argument));
  return launch;
}

Launch windows_installer_launch(const std::filesystem::path& package,
                                const InstallerSettings& settings,
                                const std::optional<std::string>& system_root) {
  Launch launch{
      .file = system_root ? std::filesystem::path(*system_root + "\\System32\\msiexec.exe")
                          : std::filesystem::path("msiexec.exe"),
      .arguments = {"/i", utf8(package), std::string(windows_installer_switch(settings.mode)),
                    "/promptrestart"},
      .parameters = {},
  };
  auto& args = launch.arguments;
  args.insert(args.end(), settings.installer_args.begin(), settings.installer_args.end());
  // Runs before the two properties join the list, so that they miss this quoting and are appended
  // separately below.
  for (const auto& argument : args)
    append_parameter(launch.parameters, quote_windows_argument(argument));

  if (settings.relaunch) {
    std::string program_args;
    for (const auto& argument : settings.program_args) {
      append_parameter(program_args, escape_launch_app_arg(argument));
    }
    args.emplace_back("AUTOLAUNCHAPP=True");
    // For the program arguments --tab and my file this is: LAUNCHAPPARGS="--tab ""my file"""
    args.push_back("LAUNCHAPPARGS=\"" + program_args + "\"");
    append_parameter(launch.parameters, args[args.size() - 2]);
    // Already in msiexec's own quoting, which the quoting above would break: one property, as is.
    append_parameter(launch.parameters, args.back());
  }
  return launch;
}

// The result sits inside a quoted msiexec property, where two quotes stand for one. An empty
// argument therefore becomes four quotes, which reach the program's command line as an empty pair.
std::string escape_launch_app_arg(std::string_view argument) {
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string escaped(argument);
  // msiexec halves the four quotes to two, which inside a quoted argument read as one literal
  // quote: a"b becomes ""a""""b"".
  replace_all(escaped, "\"", "\"\"\"\"");
  if (escaped.starts_with('-')) {
    // An option keeps its name outside the quotes: --name=my file becomes --name=""my file"".
    // Without an equals sign the whole argument is wrapped.
    if (const auto equals = escaped.find('='); equals != std::string::npos) {
      return escaped.substr(0, equals + 1) + "\"\"" + escaped.substr(equals + 1) + "\"\"";
    }
  }
  return "\"\"" + escaped + "\"\"";
}

std::string quote_windows_argument(std::string_view argument) {
  // An empty argument must not take this way out: it would vanish from the command line, whereas
  // below it becomes a pair of quotes.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each must be doubled, and the quote escaped.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Before the closing quote, too, so that it stays a closing quote.
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace zentik::updater
