// A stand-in for the Edge WebView2 runtime: objects of our own behind the SDK's interfaces (their
// declarations, calling convention and layout are the SDK header's, through NotImplemented<>),
// handed to the binding through its environment starter. They keep what the binding asks of
// them and fire the engine's events at it. Completions arrive as the engine's do: later, from
// the thread's message loop. Main thread only, like the engine's objects.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_window.hpp"
#include "shell/win32/com_ptr.hpp"
#include "shell/win32/webview2_loader.hpp"
#include "webview2_not_implemented.hpp"

namespace zentik::webview2_stand_in {

using shell::win32::ComPtr;

// What the stand-in tells an observer, one line per thing the binding did ("navigate <url>").
using Note = std::function<void(const std::string& line)>;

// The IUnknown of a stand-in: one object answers its interface and every one it derives from,
// except those named in `refused` (a runtime older than the SDK).
template <class Base>
class Object : public Base {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    for (const IID* each : refused) {
      if (IsEqualIID(iid, *each)) {
        *object = nullptr;
        return E_NOINTERFACE;
      }
    }
    if (!Base::answers(iid)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<typename Base::Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  std::vector<const IID*> refused;

 protected:
  Object() = default;
  virtual ~Object() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// A new stand-in object, owned by the pointer returned.
template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
  return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

// The handlers of one event, by the tokens they were given.
template <class Handler>
class EventSource {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = ++last_;
    handlers_[token->value] = ComPtr<Handler>::share(handler);
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    handlers_.erase(token.value);
    return S_OK;
  }
  std::size_t count() const { return handlers_.size(); }
  // Calls every handler with `args`, as the engine raises an event: a handler removed meanwhile is
  // not called, and none is held by the event while it runs, so one that removes itself may be
  // let go before it returns.
  template <class... Args>
  void fire(Args... args) {
    std::vector<std::int64_t> tokens;
    for (const auto& [token, handler] : handlers_) tokens.push_back(token);
    for (const std::int64_t token : tokens) {
      auto found = handlers_.find(token);
      if (found == handlers_.end()) continue;
      Handler* handler = found->second.get();
      handler->Invoke(args...);
    }
  }

 private:
  std::map<std::int64_t, ComPtr<Handler>> handlers_;
  std::int64_t last_ = 0;
};

// Runs tasks later on this thread, from its message loop (a message-only window of its own).
class Later {
 public:
  Later();
  ~Later();
  Later(const Later&) = delete;
  Later& operator=(const Later&) = delete;
  void post(std::function<void()> task);
  // Once, after `milliseconds` of the loop turning.
  void post_after(UINT milliseconds, std::function<void()> task);

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  HWND window_ = nullptr;
  std::deque<std::function<void()>> tasks_;
  std::map<UINT_PTR, std::function<void()>> timed_;
  UINT_PTR last_timer_ = 0;
};

class Settings final : public Object<NotImplemented<ICoreWebView2Settings>> {
 public:
  // The engine's defaults.
  BOOL host_objects = TRUE;
  BOOL web_messages = TRUE;
  BOOL dev_tools = TRUE;
  BOOL context_menus = TRUE;
  BOOL zoom_control = TRUE;
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) override;
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) override {
    zoom_control = enabled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) override;
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override;
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) override;
};

// A request the page makes to an address the binding filters for, and what became of it. What
// the binding changes in it (address, headers, body) is what goes on to the network when it
// gives no response.
class ResourceRequest final : public Object<NotImplemented<ICoreWebView2WebResourceRequest>> {
 public:
  std::string method;
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
  bool unreadable = false;  // the engine cannot give what it is (its method)
  // The engine hands no body although the page sent one (seen with cross-origin POSTs).
  bool null_content = false;

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;
};

// An answer the binding made through the environment.
class ResourceResponse final : public Object<NotImplemented<ICoreWebView2WebResourceResponse>> {
 public:
  int status = 0;
  std::string reason;
  std::string headers;  // "Name: value" lines joined with CRLF, as the SDK takes them
  std::vector<std::uint8_t> body;
};

class ResourceRequestedArgs final
    : public Object<NotImplemented<ICoreWebView2WebResourceRequestedEventArgs>> {
 public:
  ComPtr<ResourceRequest> request;
  ComPtr<ResourceResponse> response;  // set through put_Response
  bool deferred = false;
  bool completed = false;  // the deferral's Complete: the engine takes the response now
  DWORD completed_on = 0;  // the thread that completed it

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
};

class Frame final : public Object<NotImplemented<ICoreWebView2Frame2>> {
 public:
  explicit Frame(std::string name) : name_(std::move(name)) {}

  // `window.ipc.postMessage(text)` in this frame's document at `source`.
  void post_message(const std::string& text, const std::string& source);
  // The frame goes away.
  void destroy();
  std::size_t message_handlers() const { return messages_.count(); }
  std::size_t destroyed_handlers() const { return destroyed_.count(); }

  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override;
  HRESULT STDMETHODCALLTYPE add_Destroyed(ICoreWebView2FrameDestroyedEventHandler* handler,
                                          EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_Destroyed(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;

 private:
  std::string name_;
  EventSource<ICoreWebView2FrameWebMessageReceivedEventHandler> messages_;
  EventSource<ICoreWebView2FrameDestroyedEventHandler> destroyed_;
};

struct Filter {
  std::string uri;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context{};
  // Set when the filter came through the newer call that names the request's sources.
  std::optional<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> source_kinds;
  bool operator==(const Filter&) const = default;
};

class Environment;
class Runtime;
class View;

// A notification the page made (`new Notification(title, {body})`) and what the binding told the
// page of it, in order ("shown", "clicked", "closed"). As the engine's, a report before the
// binding took the notification (Handled) fails, and so does one after the view went.
class Notification final : public Object<NotImplemented<ICoreWebView2Notification>> {
 public:
  Notification(std::string title, std::string body, ComPtr<View> view)
      : title_(std::move(title)), body_(std::move(body)), view_(std::move(view)) {}

  bool handled = false;
  bool shown_by_engine = false;  // not taken: the engine showed it itself
  std::vector<std::string> reports;

  HRESULT STDMETHODCALLTYPE get_Title(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_Body(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE ReportShown() override { return report("shown"); }
  HRESULT STDMETHODCALLTYPE ReportClicked() override { return report("clicked"); }
  HRESULT STDMETHODCALLTYPE ReportClosed() override { return report("closed"); }
  HRESULT STDMETHODCALLTYPE
  add_CloseRequested(ICoreWebView2NotificationCloseRequestedEventHandler* handler,
                     EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_CloseRequested(EventRegistrationToken token) override;

  // The page calls `notification.close()`.
  void close_from_page();

 private:
  HRESULT report(const char* what);
  EventSource<ICoreWebView2NotificationCloseRequestedEventHandler> close_requested_;
  std::string title_;
  std::string body_;
  ComPtr<View> view_;
};

class View final : public Object<NotImplemented<ICoreWebView2_24>> {
 public:
  View(Later& later, Note note) : later_(later), note_(std::move(note)) {}

  ComPtr<Settings> settings = make<Settings>();
  std::vector<std::string> scripts;  // as added, in order
  std::vector<Filter> filters;
  std::vector<std::string> navigations;  // the binding's Navigate calls
  std::vector<std::string> strings;      // the documents of its NavigateToString calls
  // How each top-level navigation ended, in order: "loaded <uri>", "failed <uri> <status>",
  // "cancelled <uri>", "string" (a NavigateToString document).
  std::vector<std::string> loads;
  std::vector<std::string> executed;
  int reloads = 0;
  // While set, the scripts' completions wait for `complete_scripts`.
  bool hold_script_completions = false;
  // The engine promises no order: completions come newest first, and a document runs the
  // scripts in the reverse of the order they were added.
  bool reverse_script_order = false;
  // Its browser process is gone: every call fails, as on a closed view.
  bool dead = false;
  Environment* environment = nullptr;
  Runtime* runtime = nullptr;
  // Told the whole text of each document-start script as it is added.
  Note script_note;

  // Calls the completions of the scripts added so far that still wait (oldest first, or newest
  // first when the order is reversed).
  void complete_scripts(std::size_t how_many = SIZE_MAX);
  std::size_t scripts_waiting() const { return script_completions_.size(); }
  // The document-start scripts in the order a new document runs them.
  std::vector<std::string> document_scripts() const;

  // The engine's events. Each returns what the binding answered through the event's arguments.
  bool navigation_starting(const std::string& uri);   // cancelled?
  bool new_window_requested(const std::string& uri);  // handled?
  void content_loading(std::uint64_t navigation_id = 0, bool error_page = false);
  // The document navigates itself to `uri` (a link, `location.replace`), as the binding's
  // Navigate does: NavigationStarting, then the document or the engine's error page, then
  // NavigationCompleted, each later from the loop.
  void page_navigates(const std::string& uri);
  void post_message(const std::string& text, const std::string& source);  // from the top frame
  ComPtr<Frame> frame_created(const std::string& name);
  ComPtr<ResourceRequestedArgs> request(std::string method, std::string uri,
                                        std::vector<std::pair<std::string, std::string>> headers,
                                        std::vector<std::uint8_t> body, bool unreadable = false,
                                        bool null_content = false);
  // The page at `origin` shows a notification; what the binding made of it.
  ComPtr<Notification> notification_received(const std::string& title, const std::string& body,
                                             const std::string& origin);
  // The page moved to `uri` within its document (history.pushState) or by a link of its own.
  void source_changed(const std::string& uri);
  // A process of the engine failed. A browser process that exits takes every view of its
  // environment with it, and the environment too: they are dead before their handlers hear it.
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // The browser process of its environment went: dead, and its handlers hear it.
  void browser_exited();
  // Handlers registered now, for every event of the view together.
  std::size_t handlers() const;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler*) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* h,
                                             EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* h,
                                              EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override;
  // A page at `uri` asks for `kind`: the state the binding left on the request (DEFAULT: the
  // engine asks the user).
  COREWEBVIEW2_PERMISSION_STATE permission_requested(COREWEBVIEW2_PERMISSION_KIND kind,
                                                     const std::string& uri);
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_NotificationReceived(
      ICoreWebView2NotificationReceivedEventHandler* h, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NotificationReceived(EventRegistrationToken token) override;

 private:
  Later& later_;
  Note note_;
  void navigate_later(std::string uri, bool string_document);
  void navigation_completed(std::uint64_t id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status);

  std::string source_ = "about:blank";
  std::uint64_t last_navigation_ = 0;
  std::deque<ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>>
      script_completions_;
  int next_script_ = 0;
  EventSource<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  EventSource<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  EventSource<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  EventSource<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
  EventSource<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
  EventSource<ICoreWebView2FrameCreatedEventHandler> frame_created_;
  EventSource<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
  EventSource<ICoreWebView2SourceChangedEventHandler> source_changed_;
  EventSource<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  EventSource<ICoreWebView2PermissionRequestedEventHandler> permission_requested_;
  EventSource<ICoreWebView2NotificationReceivedEventHandler> notification_received_;
};

class Controller final : public Object<NotImplemented<ICoreWebView2Controller>> {
 public:
  Controller(HWND parent, ComPtr<View> made, Note note)
      : host(parent), view(std::move(made)), engine(parent), note_(std::move(note)) {}

  HWND host;
  ComPtr<View> view;
  // The engine's window over the bounds, on a thread of its own.
  EngineWindow engine;
  std::vector<RECT> bounds;   // every put_Bounds
  std::vector<BOOL> visible;  // every put_IsVisible
  int focus_moves = 0;
  int parent_moves = 0;
  bool closed = false;

  bool dead() const { return view->dead; }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* h, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override;

  // A key pressed in the page, with Ctrl held or not, as the engine reports it before acting on
  // it: Alt combinations as system keys, Ctrl only in the thread's keyboard state. True when
  // the binding handled it, so that neither the engine nor the page gets it.
  bool key_down(UINT virtual_key, bool ctrl, bool alt);

 private:
  Note note_;
  EventSource<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_key_pressed_;
};

class Environment final : public Object<NotImplemented<ICoreWebView2Environment>> {
 public:
  explicit Environment(Runtime& runtime) : runtime_(runtime) {}

  bool dead = false;  // its browser process is gone
  // Its browser process exits: every view made in it dies.
  void kill_views();

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override;

 private:
  Runtime& runtime_;
  std::vector<ComPtr<View>> views_;
};

// Which tries of a call fail, counted from 1: `count` tries from `first` on (-1: every one).
struct Failing {
  int first = 0;
  int count = 0;
  bool operator()(int attempt) const {
    return first > 0 && attempt >= first && (count < 0 || attempt < first + count);
  }
  static Failing from(int first, int count) { return Failing{first, count}; }
};

// One runtime for a test: the environments the binding starts and the views in them.
class Runtime {
 public:
  explicit Runtime(Note note = {}) : note_(std::move(note)) {}

  // The starter the binding's factory takes in place of the SDK's loader.
  [[nodiscard]] shell::win32::EnvironmentStarter starter();

  std::vector<std::wstring> user_data_folders;
  std::vector<ComPtr<Environment>> environments;
  std::vector<ComPtr<Controller>> controllers;
  // Applied to each view as it is made: interfaces its runtime is too old to have, whether its
  // scripts' completions wait, and whether it keeps their order.
  std::vector<const IID*> view_refuses;
  bool hold_script_completions = false;
  bool reverse_script_order = false;
  // Failures, each reported later through the call's completion as the engine's are: starting
  // an environment, making a controller, and making a response (at once, by its result).
  Failing failing_environments;
  Failing failing_controllers;
  Failing failing_responses;
  int environment_tries = 0;
  int controller_tries = 0;
  int response_tries = 0;
  // Top-level navigations to web addresses (the binding's and the page's own) that fail, counted
  // from 1 across views, and with which status; a NavigateToString document never fails.
  Failing failing_navigations;
  COREWEBVIEW2_WEB_ERROR_STATUS navigation_error = COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;
  int navigation_tries = 0;
  // Given to each view as its `script_note`.
  Note script_note;

  // The view of the newest controller.
  View* newest_view() const {
    return controllers.empty() ? nullptr : controllers.back()->view.get();
  }

  Later& later() { return later_; }
  const Note& note() const { return note_; }

 private:
  Later later_;
  Note note_;
};

// Text the SDK hands out: allocated with CoTaskMemAlloc, for the caller to free.
LPWSTR sdk_string(std::string_view utf8);

}  // namespace zentik::webview2_stand_in
