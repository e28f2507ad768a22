// The web view of the stand-in build of the program: the Edge binding on the stand-in runtime.
// This definition of `default_web_view_factory` takes the place of the library's
// (shell/win32/web_view_default.cpp), whose object then stays in its archive. The stand-in writes
// what the binding does to the file that ZENTIK_STAND_IN_LOG names, one line at a time, for the
// test that drives the program from outside.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/win32/web_view.hpp"
#include "shell/win32/webview2_factory.hpp"
#include "stand_in.hpp"

namespace zentik::shell::win32 {

namespace {

void append_to_log(const std::string& line) {
  const wchar_t* path = ::_wgetenv(L"ZENTIK_STAND_IN_LOG");
  if (path == nullptr || *path == L'\0') return;
  if (std::FILE* log = ::_wfopen(path, L"ab")) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), log);
    std::fclose(log);
  }
}

}  // namespace

WebViewFactory default_web_view_factory() {
  // The program's one runtime, alive until the process ends.
  static auto* runtime = new webview2_stand_in::Runtime(append_to_log);
  append_to_log("stand-in runtime");
  return make_webview2_factory(runtime->starter(), WebView2Settings{});
}

}  // namespace zentik::shell::win32
