// The web view of the stand-in build of the program: the Edge binding on the stand-in runtime.
// This definition of `default_web_view_factory` takes the place of the library's
// (shell/win32/web_view_default.cpp), whose object then stays in its archive. The stand-in writes
// what the binding does to the file that ZENTIK_STAND_IN_LOG names, one line at a time, for the
// test that drives the program from outside.
//
// The test makes the engine fail through two more variables:
//   ZENTIK_STAND_IN_FAIL       "<calls>=<first>:<count>,...": which tries of `environments`,
//                              `controllers`, `responses` or `navigations` (top-level loads of
//                              web addresses, failing as a server nobody answers) fail from the
//                              start (count -1: all)
//   ZENTIK_STAND_IN_COMMANDS   a file the stand-in reads every 50 ms; each new line is one of
//                              "process <kind number>" (a process of the newest view fails) or
//                              "fail <calls>=<first>:<count>" (counted from the next try)
// and ZENTIK_STAND_IN_SCRIPTS names a folder for the document-start scripts the binding adds,
// one file each ("script-001.js", ...), for a test that runs them in a JavaScript engine.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/utf16_win32.hpp"
#include "shell/win32/web_view.hpp"
#include "shell/win32/webview2_factory.hpp"
#include "stand_in.hpp"

namespace zentik::shell::win32 {

namespace {

namespace stand_in = webview2_stand_in;

std::string variable(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value != nullptr ? utf16::to_utf8(value) : std::string();
}

void append_to_log(const std::string& line) {
  const wchar_t* path = ::_wgetenv(L"ZENTIK_STAND_IN_LOG");
  if (path == nullptr || *path == L'\0') return;
  if (std::FILE* log = ::_wfopen(path, L"ab")) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), log);
    std::fclose(log);
  }
}

// "controllers=2:-1": from the runtime's next try of that call on.
void apply_failure(stand_in::Runtime& runtime, const std::string& setting) {
  const auto equals = setting.find('=');
  const auto colon = setting.find(':');
  if (equals == std::string::npos || colon == std::string::npos || colon < equals) return;
  const std::string calls = setting.substr(0, equals);
  const int first = std::atoi(setting.substr(equals + 1, colon - equals - 1).c_str());
  const int count = std::atoi(setting.substr(colon + 1).c_str());
  auto from = [&](int tries) {
    return stand_in::Failing::from(first > 0 ? tries + first : 0, count);
  };
  if (calls == "environments") runtime.failing_environments = from(runtime.environment_tries);
  if (calls == "controllers") runtime.failing_controllers = from(runtime.controller_tries);
  if (calls == "responses") runtime.failing_responses = from(runtime.response_tries);
  if (calls == "navigations") runtime.failing_navigations = from(runtime.navigation_tries);
}

// Reads the commands file and carries out the lines it has not seen yet.
class Commands {
 public:
  Commands(stand_in::Runtime& runtime, std::string path)
      : runtime_(runtime), path_(std::move(path)) {}

  void poll() {
    std::ifstream file(utf16::from_utf8(path_).c_str());
    std::string line;
    std::size_t number = 0;
    while (std::getline(file, line)) {
      if (++number <= done_) continue;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) {
        --number;  // a line still being written
        break;
      }
      done_ = number;
      run(line);
    }
  }

 private:
  void run(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    std::string argument;
    words >> verb >> argument;
    if (verb == "process") {
      if (auto* view = runtime_.newest_view()) {
        view->process_failed(
            static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(std::atoi(argument.c_str())));
      }
    } else if (verb == "fail") {
      apply_failure(runtime_, argument);
    }
  }

  stand_in::Runtime& runtime_;
  std::string path_;
  std::size_t done_ = 0;
};

void poll_commands(stand_in::Runtime& runtime, std::shared_ptr<Commands> commands) {
  runtime.later().post_after(50, [&runtime, commands] {
    commands->poll();
    poll_commands(runtime, commands);
  });
}

void save_script(const std::string& text) {
  static int saved = 0;
  const std::string folder = variable(L"ZENTIK_STAND_IN_SCRIPTS");
  if (folder.empty()) return;
  char name[32];
  std::snprintf(name, sizeof name, "\\script-%03d.js", ++saved);
  std::ofstream file(utf16::from_utf8(folder + name).c_str(), std::ios::binary);
  file << text;
}

}  // namespace

WebViewFactory default_web_view_factory() {
  // The program's one runtime, alive until the process ends.
  static auto* runtime = new stand_in::Runtime(append_to_log);
  runtime->script_note = save_script;
  append_to_log("stand-in runtime");
  std::istringstream failures(variable(L"ZENTIK_STAND_IN_FAIL"));
  for (std::string setting; std::getline(failures, setting, ',');) {
    apply_failure(*runtime, setting);
  }
  if (const std::string path = variable(L"ZENTIK_STAND_IN_COMMANDS"); !path.empty()) {
    poll_commands(*runtime, std::make_shared<Commands>(*runtime, path));
  }
  return make_webview2_factory(runtime->starter(), WebView2Settings{});
}

}  // namespace zentik::shell::win32
