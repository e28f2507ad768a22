#include "shell/win32/webview2_view.hpp"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/utf16_win32.hpp"
#include "shell/detail/guard.hpp"
#include "shell/win32/com_callback.hpp"
#include "shell/win32/webview2_scheme.hpp"
#include "shell/win32/webview2_scripts.hpp"
#include "shell/win32/webview2_support.hpp"
#include "shell/window.hpp"

namespace zentik::shell::win32 {

namespace {

// A failure after the factory has returned has no caller to go back to: one line, and the
// window stays without a page.
void report_late_failure(const Error& error) {
  std::string line = "could not start the web view: " + error.message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// A message's text and the document that sent it; nothing when it is not text.
std::optional<PageMessage> read_message(ICoreWebView2WebMessageReceivedEventArgs* args,
                                        bool main_frame) {
  LPWSTR text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&text))) return std::nullopt;
  PageMessage message;
  message.text = take_sdk_string(text);
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source))) return std::nullopt;
  message.frame_url = take_sdk_string(source);
  message.main_frame = main_frame;
  return message;
}

}  // namespace

struct WebView2View::Core : std::enable_shared_from_this<Core> {
  HWND host = nullptr;
  std::string first_url;
  NavigationRule navigation_rule;
  NewWindowRule new_window_rule;
  std::vector<std::string> scripts;
  std::weak_ptr<Window> window;
  std::vector<std::string> scheme_names;
  std::vector<SchemeHandler> scheme_handlers;
  MessageHandler message_handler;
  std::function<void(std::move_only_function<void()>)> post;
  WebView2Settings settings;

  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  bool ready = false;   // the first page may load
  bool closed = false;  // the window went; late completions find nothing to do
  std::size_t scripts_waiting = 0;

  // What the window asked for before the view was there.
  std::optional<std::string> pending_url;
  std::vector<std::string> pending_scripts;
  RECT bounds{};
  bool visible = false;

  std::shared_ptr<HeldRequests> held = std::make_shared<HeldRequests>();

  struct Registration {
    std::function<void(EventRegistrationToken)> remove;
    EventRegistrationToken token{};
  };
  std::vector<Registration> registrations;
  // Sub-frames and the message handlers on them, until each frame goes.
  struct FrameEntry {
    ComPtr<ICoreWebView2Frame2> frame;
    EventRegistrationToken message_token{};
    ComPtr<ICoreWebView2Frame> base;
    EventRegistrationToken destroyed_token{};
  };
  std::map<ICoreWebView2Frame*, FrameEntry> frames;

  void environment_ready(HRESULT result, ICoreWebView2Environment* made) {
    if (closed) return;
    if (FAILED(result) || made == nullptr) {
      report_late_failure(hresult_error("the web view environment did not start", result));
      return;
    }
    environment = ComPtr<ICoreWebView2Environment>::share(made);
    std::weak_ptr<Core> weak = weak_from_this();
    auto completed = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                   HRESULT, ICoreWebView2Controller*>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [weak](HRESULT hr, ICoreWebView2Controller* made_controller) {
          if (auto self = weak.lock()) {
            self->controller_ready(hr, made_controller);
          } else if (made_controller != nullptr) {
            made_controller->Close();
          }
          return S_OK;
        });
    const HRESULT hr = environment->CreateCoreWebView2Controller(host, completed.get());
    if (FAILED(hr)) report_late_failure(hresult_error("cannot create the web view", hr));
  }

  void controller_ready(HRESULT result, ICoreWebView2Controller* made) {
    if (closed) {
      if (made != nullptr) made->Close();
      return;
    }
    if (FAILED(result) || made == nullptr) {
      report_late_failure(hresult_error("cannot create the web view", result));
      return;
    }
    controller = ComPtr<ICoreWebView2Controller>::share(made);
    if (HRESULT hr = controller->get_CoreWebView2(view.put()); FAILED(hr) || !view) {
      report_late_failure(hresult_error("the web view has no page", hr));
      return;
    }
    controller->put_Bounds(bounds);
    controller->put_IsVisible(visible ? TRUE : FALSE);
    // Shown and activated before the view was there: the keyboard goes in now.
    if (::GetActiveWindow() == host) {
      controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
    configure();
    subscribe();
    add_scripts();
  }

  void configure() {
    ComPtr<ICoreWebView2Settings> engine_settings;
    if (FAILED(view->get_Settings(engine_settings.put())) || !engine_settings) return;
    // The page reaches us only through the bridge: no objects of ours in its script world.
    engine_settings->put_AreHostObjectsAllowed(FALSE);
    engine_settings->put_IsWebMessageEnabled(TRUE);
    engine_settings->put_AreDevToolsEnabled(settings.dev_tools ? TRUE : FALSE);
  }

  template <class Handler, class... Args, class Add, class Remove, class F>
  void listen(const IID& iid, Add add, Remove remove, F&& function) {
    auto handler = make_callback<Handler, Args...>(iid, std::forward<F>(function));
    Registration registration;
    if (FAILED(add(handler.get(), &registration.token))) return;
    registration.remove = std::move(remove);
    registrations.push_back(std::move(registration));
  }

  void subscribe() {
    std::weak_ptr<Core> weak = weak_from_this();
    ComPtr<ICoreWebView2> v = view;
    listen<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
           ICoreWebView2NavigationStartingEventArgs*>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [v](auto* handler, EventRegistrationToken* token) {
          return v->add_NavigationStarting(handler, token);
        },
        [v](EventRegistrationToken token) { v->remove_NavigationStarting(token); },
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          if (auto self = weak.lock()) self->on_navigation_starting(args);
          return S_OK;
        });
    listen<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
           ICoreWebView2ContentLoadingEventArgs*>(
        IID_ICoreWebView2ContentLoadingEventHandler,
        [v](auto* handler, EventRegistrationToken* token) {
          return v->add_ContentLoading(handler, token);
        },
        [v](EventRegistrationToken token) { v->remove_ContentLoading(token); },
        [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
          // A new document: the old one's unanswered calls can never be answered now.
          if (auto self = weak.lock()) self->held->fail_all();
          return S_OK;
        });
    listen<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
           ICoreWebView2NewWindowRequestedEventArgs*>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [v](auto* handler, EventRegistrationToken* token) {
          return v->add_NewWindowRequested(handler, token);
        },
        [v](EventRegistrationToken token) { v->remove_NewWindowRequested(token); },
        [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          if (auto self = weak.lock()) self->on_new_window(args);
          return S_OK;
        });
    listen<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
           ICoreWebView2WebMessageReceivedEventArgs*>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [v](auto* handler, EventRegistrationToken* token) {
          return v->add_WebMessageReceived(handler, token);
        },
        [v](EventRegistrationToken token) { v->remove_WebMessageReceived(token); },
        [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          if (auto self = weak.lock()) self->on_message(args, true);
          return S_OK;
        });
    if (auto v4 = view.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
      listen<ICoreWebView2FrameCreatedEventHandler, ICoreWebView2*,
             ICoreWebView2FrameCreatedEventArgs*>(
          IID_ICoreWebView2FrameCreatedEventHandler,
          [v4](auto* handler, EventRegistrationToken* token) {
            return v4->add_FrameCreated(handler, token);
          },
          [v4](EventRegistrationToken token) { v4->remove_FrameCreated(token); },
          [weak](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
            if (auto self = weak.lock()) self->on_frame_created(args);
            return S_OK;
          });
    }
    if (!scheme_names.empty()) {
      listen<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
             ICoreWebView2WebResourceRequestedEventArgs*>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [v](auto* handler, EventRegistrationToken* token) {
            return v->add_WebResourceRequested(handler, token);
          },
          [v](EventRegistrationToken token) { v->remove_WebResourceRequested(token); },
          [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            if (auto self = weak.lock()) self->on_scheme_request(args);
            return S_OK;
          });
      // Requests from sub-frames and workers reach the event only through the newer filter;
      // a runtime without it still gives the top-level document's.
      auto v22 = view.query<ICoreWebView2_22>(IID_ICoreWebView2_22);
      for (const auto& name : scheme_names) {
        const std::wstring filter = scheme_request_filter(name);
        if (!v22 || FAILED(v22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL))) {
          view->AddWebResourceRequestedFilter(filter.c_str(),
                                              COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        }
      }
    }
  }

  void add_scripts() {
    std::vector<std::string> sources;
    sources.push_back(message_channel_script());
    for (const auto& script : scripts) sources.push_back(top_frame_only(script));
    scripts_waiting = sources.size();
    std::weak_ptr<Core> weak = weak_from_this();
    for (const auto& source : sources) {
      auto added = make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                 HRESULT, LPCWSTR>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [weak](HRESULT hr, LPCWSTR) {
            if (auto self = weak.lock()) self->script_added(hr);
            return S_OK;
          });
      const HRESULT hr =
          view->AddScriptToExecuteOnDocumentCreated(utf16::from_utf8(source).c_str(), added.get());
      if (FAILED(hr)) script_added(hr);
    }
  }

  // The first page loads once every script is in place, so that none of its documents runs
  // without them.
  void script_added(HRESULT result) {
    if (FAILED(result)) report_late_failure(hresult_error("a page script was refused", result));
    if (scripts_waiting == 0 || --scripts_waiting > 0 || ready || closed) return;
    ready = true;
    const std::string url = pending_url.value_or(first_url);
    pending_url.reset();
    if (auto gone = navigate_now(url); !gone) report_late_failure(gone.error());
    for (auto& script : std::exchange(pending_scripts, {})) {
      view->ExecuteScript(utf16::from_utf8(script).c_str(), nullptr);
    }
  }

  Result<void> navigate_now(const std::string& url) {
    const HRESULT hr = view->Navigate(utf16::from_utf8(url).c_str());
    if (FAILED(hr)) return std::unexpected(hresult_error("cannot load " + url, hr));
    return {};
  }

  void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    if (!navigation_rule) return;
    LPWSTR uri = nullptr;
    std::string url = SUCCEEDED(args->get_Uri(&uri)) ? take_sdk_string(uri) : std::string();
    auto verdict = NavigationDecision::cancel;  // also when the rule throws
    detail::guard("navigation rule", [&] { verdict = navigation_rule.decide(url); });
    if (verdict == NavigationDecision::allow) return;
    // This event is the top-level document's only, so what is cancelled here is the window's.
    args->put_Cancel(TRUE);
    if (navigation_rule.cancelled) {
      detail::guard("navigation rule", [&] { navigation_rule.cancelled(url); });
    }
  }

  void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    LPWSTR uri = nullptr;
    std::string url = SUCCEEDED(args->get_Uri(&uri)) ? take_sdk_string(uri) : std::string();
    auto verdict = NewWindowDecision::deny;
    if (new_window_rule) {
      detail::guard("new-window rule", [&] { verdict = new_window_rule(url); });
    }
    // Allowed: left to the engine, which opens a window of its own that none of our scripts
    // or rules reach. Denied: handled, so nothing opens.
    if (verdict != NewWindowDecision::allow) args->put_Handled(TRUE);
  }

  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args, bool main_frame) {
    if (!message_handler) return;
    auto message = read_message(args, main_frame);
    auto target = window.lock();
    if (!message || !target || target->is_destroyed()) return;
    detail::guard("page message handler", [&] { message_handler(*target, *message); });
  }

  void on_frame_created(ICoreWebView2FrameCreatedEventArgs* args) {
    ComPtr<ICoreWebView2Frame> frame;
    if (FAILED(args->get_Frame(frame.put())) || !frame) return;
    auto frame2 = frame.query<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
    if (!frame2) return;  // a runtime whose frames cannot send messages
    std::weak_ptr<Core> weak = weak_from_this();
    FrameEntry entry;
    entry.frame = frame2;
    entry.base = frame;
    auto on_message_handler =
        make_callback<ICoreWebView2FrameWebMessageReceivedEventHandler, ICoreWebView2Frame*,
                      ICoreWebView2WebMessageReceivedEventArgs*>(
            IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
            [weak](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* message) {
              // Judged by the frame's own document, never as the top page.
              if (auto self = weak.lock()) self->on_message(message, false);
              return S_OK;
            });
    if (FAILED(frame2->add_WebMessageReceived(on_message_handler.get(), &entry.message_token))) {
      return;
    }
    ICoreWebView2Frame* key = frame.get();
    auto on_destroyed =
        make_callback<ICoreWebView2FrameDestroyedEventHandler, ICoreWebView2Frame*, IUnknown*>(
            IID_ICoreWebView2FrameDestroyedEventHandler,
            [weak, key](ICoreWebView2Frame*, IUnknown*) {
              if (auto self = weak.lock()) self->forget_frame(key);
              return S_OK;
            });
    frame->add_Destroyed(on_destroyed.get(), &entry.destroyed_token);
    frames[key] = std::move(entry);
  }

  void forget_frame(ICoreWebView2Frame* key) {
    auto found = frames.find(key);
    if (found == frames.end()) return;
    found->second.frame->remove_WebMessageReceived(found->second.message_token);
    found->second.base->remove_Destroyed(found->second.destroyed_token);
    frames.erase(found);
  }

  void on_scheme_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    PendingRequest pending;
    pending.environment = environment;
    pending.args = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::share(args);
    // Only our schemes' addresses are filtered, so a request we cannot read is still ours. An
    // event left without a response lets the request go on to the network, where
    // "<name>.localhost" is this machine: it is refused here instead.
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) {
      pending.fail();
      return;
    }
    auto read = read_web_resource_request(request.get());
    if (!read) {
      pending.fail();
      return;
    }
    const std::size_t scheme = scheme_of_request(read->uri, scheme_names);
    if (scheme == std::string::npos) return;
    if (FAILED(args->GetDeferral(pending.deferral.put())) || !pending.deferral) {
      pending.deferral.reset();
      pending.fail();
      return;
    }
    pending.body_bytes = read->body.size();
    SchemeResponder respond = make_web_resource_responder(std::move(pending), held, post);
    std::shared_ptr<Window> target = window.lock();
    if (target && target->is_destroyed()) target.reset();
    const SchemeHandler& handler = scheme_handlers[scheme];
    detail::guard("scheme handler", [&] { handler(target, std::move(*read), std::move(respond)); });
  }

  void close() {
    if (closed) return;
    closed = true;
    for (auto& [key, entry] : std::exchange(frames, {})) {
      entry.frame->remove_WebMessageReceived(entry.message_token);
      entry.base->remove_Destroyed(entry.destroyed_token);
    }
    for (auto& registration : std::exchange(registrations, {})) {
      registration.remove(registration.token);
    }
    held->fail_all();
    if (controller) controller->Close();
    view.reset();
    controller.reset();
    environment.reset();
  }
};

WebView2View::WebView2View(const WebViewRequest& request, const WebView2Settings& settings)
    : core_(std::make_shared<Core>()) {
  Core& core = *core_;
  core.host = request.host;
  if (request.options != nullptr) {
    core.first_url = request.options->url;
    core.navigation_rule = request.options->navigation_rule;
    core.new_window_rule = request.options->new_window_rule;
  }
  core.scripts = request.scripts;
  core.window = request.window;
  for (const auto& [name, handler] : request.schemes) {
    core.scheme_names.push_back(name);
    core.scheme_handlers.push_back(handler);
  }
  core.message_handler = request.message_handler;
  core.post = request.post;
  core.settings = settings;
  ::GetClientRect(request.host, &core.bounds);
  core.visible = ::IsWindowVisible(request.host) != FALSE;
}

WebView2View::~WebView2View() {
  core_->close();
}

ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>
WebView2View::environment_completed() {
  std::weak_ptr<Core> weak = core_;
  return make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                       ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [weak](HRESULT hr, ICoreWebView2Environment* environment) {
        if (auto core = weak.lock()) core->environment_ready(hr, environment);
        return S_OK;
      });
}

Result<void> WebView2View::navigate(std::string_view url) {
  if (!core_->ready) {
    core_->pending_url = std::string(url);
    return {};
  }
  return core_->navigate_now(std::string(url));
}

Result<void> WebView2View::eval(std::string_view script) {
  if (!core_->ready) {
    core_->pending_scripts.emplace_back(script);
    return {};
  }
  const HRESULT hr = core_->view->ExecuteScript(utf16::from_utf8(script).c_str(), nullptr);
  if (FAILED(hr)) return std::unexpected(hresult_error("cannot run a script in the page", hr));
  return {};
}

Result<std::string> WebView2View::url() const {
  if (!core_->ready) return core_->pending_url.value_or(core_->first_url);
  LPWSTR source = nullptr;
  const HRESULT hr = core_->view->get_Source(&source);
  if (FAILED(hr)) return std::unexpected(hresult_error("cannot read the page's address", hr));
  return take_sdk_string(source);
}

void WebView2View::fit(const RECT& client) {
  core_->bounds = client;
  if (core_->controller) core_->controller->put_Bounds(client);
}

void WebView2View::set_visible(bool visible) {
  core_->visible = visible;
  if (core_->controller) core_->controller->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView2View::take_focus() {
  if (core_->controller) {
    core_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

void WebView2View::host_moved() {
  if (core_->controller) core_->controller->NotifyParentWindowPositionChanged();
}

std::size_t WebView2View::held_request_count() const {
  return core_->held->size();
}

}  // namespace zentik::shell::win32
