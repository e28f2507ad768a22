// What the Win32 shell tests share: an application of their own, a stand-in web view for the
// window tests (the real one needs an engine this build has no binding to), and a way for a
// helper thread to wait for a window the main thread is about to show.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/app_builder.hpp"
#include "shell/win32/web_view.hpp"
#include "shell/win32/win32_app.hpp"

namespace zentik::shell::win32::testing {

inline constexpr char kIdentifier[] = "com.zentik.shell-win32-test";

// Takes the builder's parts; `make_app(AppBuilder().setup(...))` reads as it should.
inline std::unique_ptr<App> make_app(AppBuilder& builder) {
  auto app = std::move(builder).build(AppConfig{kIdentifier});
  if (!app) {
    ADD_FAILURE() << app.error().message;
    return nullptr;
  }
  return std::move(*app);
}

inline std::unique_ptr<App> make_app() {
  AppBuilder builder;
  return make_app(builder);
}

// Keeps what the window asks of it, so that tests see what reached the view.
class RecordingWebView final : public WebView {
 public:
  struct Record {
    std::string url;
    std::vector<std::string> scripts;
    std::vector<std::string> evaluated;
    RECT fitted{};
  };

  explicit RecordingWebView(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  Result<void> navigate(std::string_view url) override {
    record_->url = url;
    return {};
  }
  Result<void> eval(std::string_view script) override {
    record_->evaluated.emplace_back(script);
    return {};
  }
  Result<std::string> url() const override { return record_->url; }
  void fit(const RECT& client) override { record_->fitted = client; }

 private:
  std::shared_ptr<Record> record_;
};

// Windows of `app` get a recording view; `record` sees the last one made.
inline void use_recording_views(App& app, std::shared_ptr<RecordingWebView::Record> record) {
  static_cast<Win32App&>(app).set_web_view_factory(
      [record](const WebViewRequest& request) -> Result<std::unique_ptr<WebView>> {
        record->url = request.options->url;
        record->scripts = request.scripts;
        return std::make_unique<RecordingWebView>(record);
      });
}

// A window of class `class_name` that belongs to the thread `owner` (hidden ones too unless
// `visible`), or null. Looked for by thread: other test processes share the desktop.
inline HWND find_window(DWORD owner, const wchar_t* class_name, bool visible) {
  struct Search {
    const wchar_t* class_name;
    bool visible;
    HWND found = nullptr;
  };
  Search search{class_name, visible};
  ::EnumThreadWindows(
      owner,
      [](HWND window, LPARAM data) -> BOOL {
        auto* wanted = reinterpret_cast<Search*>(data);
        wchar_t name[64] = {};
        ::GetClassNameW(window, name, 64);
        if (std::wstring_view(name) != wanted->class_name) return TRUE;
        if (wanted->visible && !::IsWindowVisible(window)) return TRUE;
        wanted->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Waits, on a helper thread, for a visible window of class `class_name` of the thread `owner`.
// Null when none came within a minute (the test then fails on what follows).
inline HWND wait_for_window(DWORD owner, const wchar_t* class_name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (HWND found = find_window(owner, class_name, true)) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

// The texts of `window` and of all its descendants, in window order.
inline std::vector<std::wstring> texts_of(HWND window) {
  std::vector<std::wstring> texts;
  auto add = [](HWND each, LPARAM data) -> BOOL {
    wchar_t text[1024] = {};
    ::GetWindowTextW(each, text, 1024);
    if (text[0] != L'\0') reinterpret_cast<std::vector<std::wstring>*>(data)->emplace_back(text);
    return TRUE;
  };
  add(window, reinterpret_cast<LPARAM>(&texts));
  ::EnumChildWindows(window, add, reinterpret_cast<LPARAM>(&texts));
  return texts;
}

}  // namespace zentik::shell::win32::testing
