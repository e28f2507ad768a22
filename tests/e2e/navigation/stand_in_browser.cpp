/*
 * Puts a recording script in place of the desktop's default browser and mail program, and gives
 * tests the means to read its records and to watch and click windows. The constructor writes a
 * desktop entry that runs the script with the path of a record file, and a defaults list that
 * points the http, https and mailto schemes at that entry. The query methods keep no state between
 * calls: they read that file afresh, and the waits repeat the read until a record matches or the
 * time runs out. The window functions work apart from the class, through xprop and xdotool.
 */
#include "tests/e2e/navigation/stand_in_browser.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zentik::e2e::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDesktopId = "zentik-e2e-stand-in-browser.desktop";

// An argument of a desktop entry's Exec key: quoted, with the characters the quoting reserves
// escaped, and the backslashes doubled once more for the key file's own string escaping.
std::string exec_argument(const std::string& text) {
  // A quote comes out as \\" in the file: the key file's unescaping leaves \", and the Exec
  // quoting then leaves the bare quote. A backslash becomes four, halved by each of the two steps.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
    } else if (c == '\\') {
      quoted += "\\\\\\";
    }
    quoted += c;
  }
  return quoted + "\"";
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string capture(const std::string& command) {
  std::string out;
  // A command that can't be started gives the same empty text as one that prints nothing, and the
  // exit status is dropped.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, read);
  pclose(pipe);
  return out;
}

}  // namespace

StandInBrowser::StandInBrowser(const UserFolders& folders, bool signs_in)
    : record_(folders.root() / "stand-in-browser.jsonl") {
  std::string exec = "python3 " + exec_argument(ZENTIK_E2E_NAVIGATION_DIR "/stand_in_browser.py") +
                     " --record " + exec_argument(record_.string());
  if (signs_in) exec += " --sign-in";
  exec += " %u";
  // The file's name must be the id that the defaults list uses, or the schemes would not resolve
  // to this entry. Both files are truncated, so construct this before the program starts, or its
  // added line is lost.
  write_file(folders.root() / "data" / "applications" / kDesktopId,
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Stand-in browser of the tests\n"
             "Exec=" +
                 exec +
                 "\n"
                 "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n"
                 "NoDisplay=true\n");
  // The program adds its own scheme to this file when it starts, keeping these lines.
  write_file(folders.root() / "config" / "mimeapps.list",
             std::string("[Default Applications]\n") + "x-scheme-handler/http=" + kDesktopId +
                 "\n" + "x-scheme-handler/https=" + kDesktopId + "\n" +
                 "x-scheme-handler/mailto=" + kDesktopId + "\n");
}

std::vector<json> StandInBrowser::records() const {
  std::vector<json> found;
  std::ifstream in(record_);
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, a line that doesn't parse, such as one still being written, yields a
    // non-object and is skipped; a later call reads it again.
    auto record = json::parse(line, nullptr, false);
    if (record.is_object()) found.push_back(std::move(record));
  }
  return found;
}

std::vector<std::string> StandInBrowser::opened() const {
  std::vector<std::string> urls;
  for (const json& record : records()) {
    if (record.contains("opened")) urls.push_back(record["opened"].get<std::string>());
  }
  return urls;
}

std::optional<json> StandInBrowser::wait_record(const std::function<bool(const json&)>& match,
                                                std::chrono::milliseconds limit) const {
  std::optional<json> found;
  (void)wait_until(
      [&] {
        // The search starts from the first record each time, so one made before the call matches
        // too.
        for (const json& record : records()) {
          if (match(record)) {
            found = record;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

bool StandInBrowser::wait_opened(const std::string& url) const {
  return wait_record([&](const json& record) { return record.value("opened", "") == url; })
      .has_value();
}

std::size_t managed_window_count() {
  const std::string list = capture("xprop -root -notype _NET_CLIENT_LIST 2>/dev/null");
  // The ids follow the '#', separated by commas: "# 0x1, 0x2" counts 2. Without a '#', as when the
  // property is not set, the count is 0.
  const auto hash = list.find('#');
  if (hash == std::string::npos) return 0;
  std::size_t count = 0;
  std::istringstream items(list.substr(hash + 1));
  std::string item;
  while (std::getline(items, item, ',')) ++count;
  return count;
}

std::optional<unsigned long> active_window() {
  const std::string text = capture("xprop -root -notype _NET_ACTIVE_WINDOW 2>/dev/null");
  const auto hash = text.find('#');
  if (hash == std::string::npos) return std::nullopt;
  // Base 16 accepts the 0x prefix; an id of 0 means that no window is active.
  const unsigned long id = std::strtoul(text.c_str() + hash + 1, nullptr, 16);
  if (id == 0) return std::nullopt;
  return id;
}

bool click_page(const WindowInfo& window, int x, int y, const std::string& modifiers) {
  std::string command = "xdotool mousemove --window " + std::to_string(window.id) + " " +
                        std::to_string(x) + " " + std::to_string(y);
  // The modifiers go down before the click and up after it within one xdotool run, so that they
  // don't stay held for later input.
  if (!modifiers.empty()) command += " keydown " + modifiers;
  command += " click 1";
  if (!modifiers.empty()) command += " keyup " + modifiers;
  return run_tool(command);
}

}  // namespace zentik::e2e::app
