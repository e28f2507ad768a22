/*
 * Answers the WebView2 COM interfaces from plain fields and lists: what the host asks for is
 * stored and noted, and methods such as page_navigates, request and key_down raise the events that
 * an engine would. Control starts at Runtime::starter, which yields an Environment, which in turn
 * makes a View with its Controller. Completions and navigation steps go through Later, whose
 * hidden window runs them from the message loop once the causing call has returned. Event
 * arguments are small objects whose setters leave the host's answer in fields, which the raising
 * method reads back after the handlers have run.
 */
#include "stand_in.hpp"

#include <objbase.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/utf16_win32.hpp"

namespace zentik::webview2_stand_in {

namespace {

// A null string from the host counts as an empty one, so callers that must tell the two apart
// check for null first, as NavigateToString does.
std::string utf8(LPCWSTR text) {
  return text != nullptr ? utf16::to_utf8(text) : std::string();
}

std::string rect_text(const RECT& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
         std::to_string(rect.right) + "," + std::to_string(rect.bottom);
}

void tell(const Note& note, const std::string& line) {
  if (note) note(line);
}

// Carries no data: one such message is posted for each queued task, and Later takes the task from
// its own queue.
constexpr UINT kRunLater = WM_APP + 1;

// What the engine answers a call on a view or controller whose browser process has gone.
constexpr HRESULT kGone = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Gives the caller a reference of its own to `made`, through an out-parameter.
template <class T, class Interface>
HRESULT hand_out(const ComPtr<T>& made, Interface** out) {
  // COM leaves the caller to release what an out-parameter gives it. Without this reference an
  // object made just for the call would go away with the temporary pointer that holds it.
  made->AddRef();
  *out = made.get();
  return S_OK;
}

class HeaderIterator final
    : public Object<NotImplemented<ICoreWebView2HttpHeadersCollectionIterator>> {
 public:
  // Walks a copy of the list, so headers removed or set during the walk neither shift the position
  // nor show up in it.
  explicit HeaderIterator(std::vector<std::pair<std::string, std::string>> headers)
      : headers_(std::move(headers)) {}

  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    // at_ runs from 0 up to the size, which means the end: with two headers, 0 and 1 are readable
    // and 2 is refused. An empty list is at its end from the start.
    if (at_ >= headers_.size()) return E_INVALIDARG;
    *name = sdk_string(headers_[at_].first);
    *value = sdk_string(headers_[at_].second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    *has = at_ < headers_.size() ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override {
    // Stops at the end, so further calls keep answering FALSE and never run past the list.
    if (at_ < headers_.size()) ++at_;
    *has_next = at_ < headers_.size() ? TRUE : FALSE;
    return S_OK;
  }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
  std::size_t at_ = 0;
};

// The request's own headers: what the binding removes or sets stays removed or set.
class RequestHeaders final : public Object<NotImplemented<ICoreWebView2HttpRequestHeaders>> {
 public:
  explicit RequestHeaders(ComPtr<ResourceRequest> request) : request_(std::move(request)) {}

  HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
    return hand_out(make<HeaderIterator>(request_->headers), iterator);
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    const std::string wanted = utf8(name);
    // Names are compared without regard to case, and each header of that name goes, not just the
    // first. A name that is not there is no error.
    std::erase_if(request_->headers, [&](const auto& header) {
      return ::lstrcmpiA(header.first.c_str(), wanted.c_str()) == 0;
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    // Removing first makes this a replacement: with "Accept: a" in the list, setting "accept" to
    // "b" leaves one entry, now last in the list.
    RemoveHeader(name);
    request_->headers.emplace_back(utf8(name), utf8(value));
    return S_OK;
  }

 private:
  // Shared with the request itself, so edits land in its own list and the request lives as long as
  // this object.
  ComPtr<ResourceRequest> request_;
};

// Ends a request that its handler put off. It shares the arguments that View::request returned, so
// whoever holds those sees the completion when it comes.
class Deferral final : public Object<NotImplemented<ICoreWebView2Deferral>> {
 public:
  explicit Deferral(ComPtr<ResourceRequestedArgs> args) : args_(std::move(args)) {}

  HRESULT STDMETHODCALLTYPE Complete() override {
    if (args_->completed) return E_UNEXPECTED;  // the engine's answer to a second call
    args_->completed = true;
    // The id of the completing thread stays readable in the arguments, as Complete may come long
    // after the handler has returned.
    args_->completed_on = ::GetCurrentThreadId();
    return S_OK;
  }

 private:
  ComPtr<ResourceRequestedArgs> args_;
};

// Used both for navigations that go through the queue and for the single event of
// View::navigation_starting. Each reads `cancel` after the handlers have run; it stays FALSE when
// nobody sets it.
class NavigationStartingArgs final
    : public Object<NotImplemented<ICoreWebView2NavigationStartingEventArgs>> {
 public:
  NavigationStartingArgs(std::string uri, std::uint64_t id) : uri_(std::move(uri)), id_(id) {}
  BOOL cancel = FALSE;

  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = sdk_string(uri_);
    return S_OK;
  }
  // Reported for navigations that the host asked for as well as for the page's own.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }

 private:
  std::string uri_;
  std::uint64_t id_;
};

class NavigationCompletedArgs final
    : public Object<NotImplemented<ICoreWebView2NavigationCompletedEventArgs>> {
 public:
  NavigationCompletedArgs(std::uint64_t id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status)
      : id_(id), success_(success), status_(status) {}

  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    *value = success_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    *value = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }

 private:
  std::uint64_t id_;
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

// `handled` starts FALSE, so a request for a window that no handler claims comes back from
// new_window_requested as unclaimed.
class NewWindowArgs final
    : public Object<NotImplemented<ICoreWebView2NewWindowRequestedEventArgs>> {
 public:
  explicit NewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
  BOOL handled = FALSE;

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = sdk_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }

 private:
  std::string uri_;
};

// Carries the same id as the starting and completed events of its navigation, by which a handler
// can match the three.
class ContentLoadingArgs final
    : public Object<NotImplemented<ICoreWebView2ContentLoadingEventArgs>> {
 public:
  ContentLoadingArgs(std::uint64_t id, bool error_page) : id_(id), error_page_(error_page) {}

  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
    *value = error_page_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }

 private:
  std::uint64_t id_;
  bool error_page_;
};

class SourceChangedArgs final : public Object<NotImplemented<ICoreWebView2SourceChangedEventArgs>> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
};

class AcceleratorKeyArgs final
    : public Object<NotImplemented<ICoreWebView2AcceleratorKeyPressedEventArgs2>> {
 public:
  AcceleratorKeyArgs(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT virtual_key)
      : kind_(kind), virtual_key_(virtual_key) {}
  BOOL handled = FALSE;
  BOOL browser_key_enabled = TRUE;

  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
    *key = virtual_key_;
    return S_OK;
  }
  // Built as the lParam of a key message, with the scan code left 0: a plain key gives 1, a key
  // with Alt gives 1 + 2^29 = 536870913.
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override {
    // Repeat count 1; the context bit says Alt is held.
    const bool alt = kind_ == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN ||
                     kind_ == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
    *lparam = 1 | (alt ? 1 << 29 : 0);
    return S_OK;
  }
  // The comparison relies on the order of the SDK's enum, where the two system-key kinds follow
  // the two plain ones; both therefore report the menu key as down.
  HRESULT STDMETHODCALLTYPE
  get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override {
    *status = COREWEBVIEW2_PHYSICAL_KEY_STATUS{
        1, 0, FALSE, kind_ >= COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN, FALSE, FALSE};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsBrowserAcceleratorKeyEnabled(BOOL* value) override {
    *value = browser_key_enabled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsBrowserAcceleratorKeyEnabled(BOOL value) override {
    browser_key_enabled = value;
    return S_OK;
  }

 private:
  COREWEBVIEW2_KEY_EVENT_KIND kind_;
  UINT virtual_key_;
};

// The handled state lives in the Notification and not here, so it outlasts these arguments:
// View::notification_received and Notification::report both read it later.
class NotificationReceivedArgs final
    : public Object<NotImplemented<ICoreWebView2NotificationReceivedEventArgs>> {
 public:
  NotificationReceivedArgs(ComPtr<Notification> notification, std::string origin)
      : notification_(std::move(notification)), origin_(std::move(origin)) {}

  HRESULT STDMETHODCALLTYPE get_SenderOrigin(LPWSTR* value) override {
    *value = sdk_string(origin_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Notification(ICoreWebView2Notification** value) override {
    return hand_out(notification_, value);
  }
  // Once handled, always handled.
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    // FALSE is refused once the notification is handled; before that it is accepted and changes
    // nothing. TRUE may be repeated.
    if (!value && notification_->handled) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    notification_->handled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = notification_->handled ? TRUE : FALSE;
    return S_OK;
  }

 private:
  ComPtr<Notification> notification_;
  std::string origin_;
};

// An unanswered request keeps the DEFAULT state, which leaves the decision to the engine.
class PermissionRequestedArgs final
    : public Object<NotImplemented<ICoreWebView2PermissionRequestedEventArgs>> {
 public:
  PermissionRequestedArgs(COREWEBVIEW2_PERMISSION_KIND kind, std::string uri)
      : kind_(kind), uri_(std::move(uri)) {}
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = sdk_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* value) override {
    *value = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    state = value;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PERMISSION_KIND kind_;
  std::string uri_;
};

// The arguments of ProcessFailed as the SDK's second version has them.
class ProcessFailedArgs final
    : public Object<NotImplemented<ICoreWebView2ProcessFailedEventArgs2>> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}

  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  // Derived from the kind alone: an unresponsive renderer hangs, and any other kind counts as
  // crashed, the exit of the browser process included.
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
    *reason = kind_ == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
                  ? COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE
                  : COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
    return S_OK;
  }
  // The code does not fit a positive int, so the cast keeps its bits and the host reads
  // -1073741819.
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* code) override {
    // STILL_ACTIVE for a process that hangs, as the engine gives it.
    *code = kind_ == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
                ? static_cast<int>(STILL_ACTIVE)
                : static_cast<int>(0xC0000005);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) override {
    *description = sdk_string("");
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Serves the messages of the view and of its frames alike. The text is a string from the start, so
// TryGetWebMessageAsString has no failing case here.
class MessageArgs final : public Object<NotImplemented<ICoreWebView2WebMessageReceivedEventArgs>> {
 public:
  MessageArgs(std::string text, std::string source)
      : text_(std::move(text)), source_(std::move(source)) {}

  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = sdk_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = sdk_string(text_);
    return S_OK;
  }

 private:
  std::string text_;
  std::string source_;
};

class FrameCreatedArgs final : public Object<NotImplemented<ICoreWebView2FrameCreatedEventArgs>> {
 public:
  explicit FrameCreatedArgs(ComPtr<Frame> frame) : frame_(std::move(frame)) {}

  HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** frame) override {
    // This reference is for the caller to release; without it that release would use up the one
    // that frame_ holds.
    frame_->AddRef();
    *frame = frame_.get();
    return S_OK;
  }

 private:
  ComPtr<Frame> frame_;
};

}  // namespace

// Makes the kind of string that WebView2 getters return: UTF-16 in COM task memory, which the
// receiver frees with CoTaskMemFree. Each call allocates anew, so a getter never exposes the
// stored text itself.
LPWSTR sdk_string(std::string_view text) {
  const std::wstring wide = utf16::from_utf8(text);
  // The size is taken after the conversion and includes the terminator: "é" is two bytes in UTF-8
  // but one unit here, so (1 + 1) * 2 = 4 bytes are allocated and copied.
  auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  return copy;
}

// --- Later ---

Later::Later() {
  constexpr wchar_t kClass[] = L"ZentikStandInLater";
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW found{};
  found.cbSize = sizeof found;
  // A window class can be registered once per module, so a further Later finds the first one's
  // class and reuses it.
  if (!::GetClassInfoExW(instance, kClass, &found)) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Later::proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kClass;
    ::RegisterClassExW(&window_class);
  }
  // A message-only window is never shown and just receives what is posted to it. Its messages go
  // to the thread that constructs the Later, so tasks run there, and only while that thread pumps
  // messages. The object is attached after creation, so the messages of creation itself get the
  // default handling.
  window_ =
      ::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// Detaching the object first keeps the messages of the destruction away from it. Tasks and timers
// that are still waiting are dropped without being run. DestroyWindow requires the thread that
// made the window.
Later::~Later() {
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(window_);
}

// One message goes out per task and each message runs the task at the front, so tasks run in the
// order in which they were posted.
void Later::post(std::function<void()> task) {
  tasks_.push_back(std::move(task));
  ::PostMessageW(window_, kRunLater, 0, 0);
}

void Later::post_after(UINT milliseconds, std::function<void()> task) {
  // A fresh id per call lets several timers wait at once, each finding its own task. The delay is
  // a minimum, as the task waits for the message loop to come round.
  const UINT_PTR id = ++last_timer_;
  timed_[id] = std::move(task);
  ::SetTimer(window_, id, milliseconds, nullptr);
}

LRESULT CALLBACK Later::proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Later*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // A Windows timer repeats until it is killed. Killing it before the task runs makes it fire
  // once, even if the task pumps messages for longer than the interval.
  if (message == WM_TIMER && self != nullptr) {
    ::KillTimer(window, wparam);
    auto found = self->timed_.find(wparam);
    // KillTimer does not withdraw a WM_TIMER that is already queued, so an id without a task is
    // possible and is ignored.
    if (found != self->timed_.end()) {
      // Moved out and erased before the call, so the task may add timers or pump messages without
      // disturbing its own entry.
      auto task = std::move(found->second);
      self->timed_.erase(found);
      task();
    }
    return 0;
  }
  if (message == kRunLater && self != nullptr && !self->tasks_.empty()) {
    // Taken off the queue before it runs. If task A pumps messages while B waits, the next message
    // then runs B and not A again.
    auto task = std::move(self->tasks_.front());
    self->tasks_.pop_front();
    task();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// --- Settings ---

HRESULT Settings::put_AreHostObjectsAllowed(BOOL allowed) {
  // These setters keep the last value and have no check for a dead view, so a settings object
  // obtained earlier goes on accepting values.
  host_objects = allowed;
  return S_OK;
}
HRESULT Settings::put_IsWebMessageEnabled(BOOL enabled) {
  web_messages = enabled;
  return S_OK;
}
HRESULT Settings::put_AreDevToolsEnabled(BOOL enabled) {
  dev_tools = enabled;
  return S_OK;
}
HRESULT Settings::put_AreDefaultContextMenusEnabled(BOOL enabled) {
  context_menus = enabled;
  return S_OK;
}

// --- the private scheme's requests ---

HRESULT ResourceRequest::get_Uri(LPWSTR* out) {
  *out = sdk_string(uri);
  return S_OK;
}
HRESULT ResourceRequest::put_Uri(LPCWSTR value) {
  uri = utf8(value);
  return S_OK;
}
// Replaces the body as a whole. null_content has to be cleared too, or get_Content would go on
// giving no stream; a null `content` leaves the body empty, which has the same effect.
HRESULT ResourceRequest::put_Content(IStream* content) {
  body.clear();
  null_content = false;
  if (content == nullptr) return S_OK;
  std::uint8_t chunk[4096];
  ULONG got = 0;
  // Reads from the stream's current position until nothing more comes: 10000 bytes arrive as 4096,
  // 4096 and 1808, and then 0 ends the loop. A failing read also ends it and keeps what came
  // before.
  while (SUCCEEDED(content->Read(chunk, sizeof chunk, &got)) && got > 0) {
    body.insert(body.end(), chunk, chunk + got);
  }
  return S_OK;
}
HRESULT ResourceRequest::get_Method(LPWSTR* out) {
  // Affects the method alone; the address, the content and the headers of such a request can still
  // be read.
  if (unreadable) return E_FAIL;
  *out = sdk_string(method);
  return S_OK;
}
// SHCreateMemStream copies the bytes, so each call gives a fresh stream at its start that a later
// put_Content does not alter. null_content withholds the stream even when there is a body.
HRESULT ResourceRequest::get_Content(IStream** content) {
  // The engine gives no stream for a request without a body.
  *content = body.empty() || null_content
                 ? nullptr
                 : ::SHCreateMemStream(body.data(), static_cast<UINT>(body.size()));
  return S_OK;
}
// Each call makes a new object over the same request, so a change made through one is seen through
// the others.
HRESULT ResourceRequest::get_Headers(ICoreWebView2HttpRequestHeaders** out) {
  return hand_out(make<RequestHeaders>(ComPtr<ResourceRequest>::share(this)), out);
}

HRESULT ResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** out) {
  request->AddRef();
  *out = request.get();
  return S_OK;
}
// A second call replaces the first response.
HRESULT ResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* made) {
  // Only our environment makes responses.
  response = ComPtr<ResourceResponse>::share(static_cast<ResourceResponse*>(made));
  return S_OK;
}
// The handler may now return without a response, and the deferral keeps these arguments alive
// until the host is done. Several deferrals share one `completed` flag: once one of them
// completes, the others answer E_UNEXPECTED.
HRESULT ResourceRequestedArgs::GetDeferral(ICoreWebView2Deferral** out) {
  deferred = true;
  return hand_out(make<Deferral>(ComPtr<ResourceRequestedArgs>::share(this)), out);
}

// --- Frame ---

void Frame::post_message(const std::string& text, const std::string& source) {
  // `source` is what the handler will see as the sender's address; it is passed on as given and
  // not looked up. The handlers have run when this returns.
  auto args = make<MessageArgs>(text, source);
  messages_.fire(static_cast<ICoreWebView2Frame*>(this),
                 static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
}

// Raises the event with no arguments object. The Frame itself stays usable for whoever still holds
// it, so handlers can be removed afterwards.
void Frame::destroy() {
  destroyed_.fire(static_cast<ICoreWebView2Frame*>(this), static_cast<IUnknown*>(nullptr));
}

HRESULT Frame::get_Name(LPWSTR* name) {
  *name = sdk_string(name_);
  return S_OK;
}
HRESULT Frame::add_Destroyed(ICoreWebView2FrameDestroyedEventHandler* handler,
                             EventRegistrationToken* token) {
  return destroyed_.add(handler, token);
}
HRESULT Frame::remove_Destroyed(EventRegistrationToken token) {
  return destroyed_.remove(token);
}
HRESULT Frame::add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* handler,
                                      EventRegistrationToken* token) {
  return messages_.add(handler, token);
}
HRESULT Frame::remove_WebMessageReceived(EventRegistrationToken token) {
  return messages_.remove(token);
}

// --- View ---

void View::complete_scripts(std::size_t how_many) {
  // Stops early when nothing is pending, so a count larger than the queue completes all of it.
  // Handlers that queue more scripts while this runs are served from the same count.
  while (how_many-- > 0 && !script_completions_.empty()) {
    // Moved out and popped before Invoke, as the handler may add a script and so change the queue.
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler;
    if (reverse_script_order) {
      handler = std::move(script_completions_.back());
      script_completions_.pop_back();
    } else {
      handler = std::move(script_completions_.front());
      script_completions_.pop_front();
    }
    // Ids follow the order of completion, not of adding: with A and B pending and
    // reverse_script_order set, B completes first and gets the lower id.
    const std::wstring id = std::to_wstring(++next_script_);
    handler->Invoke(S_OK, id.c_str());
  }
}

// Gives the scripts in the order in which a document would run them, which matches the order of
// their completions. `scripts` itself keeps the order of adding.
std::vector<std::string> View::document_scripts() const {
  std::vector<std::string> order = scripts;
  if (reverse_script_order) std::reverse(order.begin(), order.end());
  return order;
}

void View::source_changed(const std::string& uri) {
  // Set before the event, so that a handler that asks get_Source reads the new address.
  source_ = uri;
  auto args = make<SourceChangedArgs>();
  source_changed_.fire(static_cast<ICoreWebView2*>(this),
                       static_cast<ICoreWebView2SourceChangedEventArgs*>(args.get()));
}

// A browser exit concerns all views of the environment: kill_views raises the event on each of
// them, this one included, hence the return. Any other kind raises it here alone and leaves the
// view usable.
void View::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  tell(note_, "process failed " + std::to_string(static_cast<int>(kind)));
  auto args = make<ProcessFailedArgs>(kind);
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED && environment != nullptr) {
    // Set before the views are told, so that a handler that asks at once for a new controller is
    // refused with kGone and has to start a new environment.
    environment->dead = true;
    environment->kill_views();
    return;
  }
  process_failed_.fire(static_cast<ICoreWebView2*>(this),
                       static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
}

void View::browser_exited() {
  // Set before the event, so a handler already gets kGone from the view, even when it tries to
  // remove itself.
  dead = true;
  auto args = make<ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  process_failed_.fire(static_cast<ICoreWebView2*>(this),
                       static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
}

// Raises the first event of a navigation and nothing after it: no load follows, and the address
// stays. It takes its id from the same counter as the queued navigations, so the ids do not clash.
bool View::navigation_starting(const std::string& uri) {
  auto args = make<NavigationStartingArgs>(uri, ++last_navigation_);
  navigation_starting_.fire(static_cast<ICoreWebView2*>(this),
                            static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
  return args->cancel != FALSE;
}

bool View::new_window_requested(const std::string& uri) {
  auto args = make<NewWindowArgs>(uri);
  new_window_requested_.fire(static_cast<ICoreWebView2*>(this),
                             static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
  return args->handled != FALSE;
}

// Runs the same steps as Navigate, but leaves `navigations` alone, which thus lists just what the
// host asked for.
void View::page_navigates(const std::string& uri) {
  navigate_later(uri, false);
}

// As the engine goes through a navigation: each step a task of its own, so that the binding may
// act between them. A failed one commits the engine's error page at the address, as the engine
// does, before it completes.
void View::navigate_later(std::string uri, bool string_document) {
  // Each queued step holds this reference, so the view lives until its last step has run, even
  // when the host releases it in between.
  ComPtr<View> self = ComPtr<View>::share(this);
  later_.post([self, uri = std::move(uri), string_document] {
    // Tested anew in each step, because the browser process can go between them. The navigation
    // then ends silently, with no completed event and no entry in `loads`.
    if (self->dead) return;
    // Taken when the step runs and not when the navigation was asked for, so ids rise in the order
    // in which navigations start.
    const std::uint64_t id = ++self->last_navigation_;
    auto starting = make<NavigationStartingArgs>(uri, id);
    self->navigation_starting_.fire(
        static_cast<ICoreWebView2*>(self.get()),
        static_cast<ICoreWebView2NavigationStartingEventArgs*>(starting.get()));
    // A cancelled navigation skips the address change and the content event, and completes as
    // failed in a task of its own.
    if (starting->cancel) {
      self->loads.push_back("cancelled " + uri);
      tell(self->note_, "load cancelled " + uri);
      self->later_.post([self, id] {
        if (!self->dead) {
          self->navigation_completed(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        }
      });
      return;
    }
    Runtime* engine = self->runtime;
    // The order of the tests matters: string documents stop at the first one and do not count as
    // tries, nor do cancelled navigations, which returned above. After a cancelled address and a
    // string document, the next address is the first try counted.
    const bool fails = !string_document && engine != nullptr &&
                       engine->failing_navigations(++engine->navigation_tries);
    // `engine` is read only when `fails` is set, which implies that it is not null. A successful
    // navigation reports UNKNOWN. The value is fixed here, so changing navigation_error later
    // leaves this navigation as it is.
    const auto status = fails ? engine->navigation_error : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    self->later_.post([self, uri, id, fails, status, string_document] {
      if (self->dead) return;
      self->source_changed(uri);
      self->content_loading(id, fails);
      self->later_.post([self, uri, id, fails, status, string_document] {
        if (self->dead) return;
        const std::string outcome =
            fails ? "failed " + uri + " " + std::to_string(static_cast<int>(status))
                  : (string_document ? std::string("string") : "loaded " + uri);
        // Logged before the completed event, so a handler of that event already finds the outcome
        // in `loads`.
        self->loads.push_back(outcome);
        tell(self->note_, "load " + outcome);
        self->navigation_completed(id, !fails, status);
      });
    });
  });
}

void View::navigation_completed(std::uint64_t id, bool success,
                                COREWEBVIEW2_WEB_ERROR_STATUS status) {
  auto args = make<NavigationCompletedArgs>(id, success, status);
  navigation_completed_.fire(static_cast<ICoreWebView2*>(this),
                             static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args.get()));
}

void View::content_loading(std::uint64_t navigation_id, bool error_page) {
  auto args = make<ContentLoadingArgs>(navigation_id, error_page);
  content_loading_.fire(static_cast<ICoreWebView2*>(this),
                        static_cast<ICoreWebView2ContentLoadingEventArgs*>(args.get()));
}

void View::post_message(const std::string& text, const std::string& source) {
  auto args = make<MessageArgs>(text, source);
  web_message_received_.fire(static_cast<ICoreWebView2*>(this),
                             static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
}

// The host's handlers have run when this returns, so they have had their chance to subscribe to
// the frame. The caller then drives it through post_message and destroy.
ComPtr<Frame> View::frame_created(const std::string& name) {
  auto frame = make<Frame>(name);
  auto args = make<FrameCreatedArgs>(frame);
  frame_created_.fire(static_cast<ICoreWebView2*>(this),
                      static_cast<ICoreWebView2FrameCreatedEventArgs*>(args.get()));
  return frame;
}

// Raises the event as if a filter had matched; `filters` is not consulted. The returned arguments
// hold the outcome: the response is there at once if the handler set it, while a deferred request
// may get it later, with `completed` telling when.
ComPtr<ResourceRequestedArgs> View::request(
    std::string method, std::string uri, std::vector<std::pair<std::string, std::string>> headers,
    std::vector<std::uint8_t> body, bool unreadable, bool null_content) {
  auto args = make<ResourceRequestedArgs>();
  args->request = make<ResourceRequest>();
  args->request->method = std::move(method);
  args->request->uri = std::move(uri);
  args->request->headers = std::move(headers);
  args->request->body = std::move(body);
  args->request->unreadable = unreadable;
  args->request->null_content = null_content;
  web_resource_requested_.fire(
      static_cast<ICoreWebView2*>(this),
      static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
  return args;
}

std::size_t View::handlers() const {
  return notification_received_.count() + navigation_starting_.count() +
         navigation_completed_.count() + content_loading_.count() + new_window_requested_.count() +
         web_message_received_.count() + frame_created_.count() + web_resource_requested_.count() +
         source_changed_.count() + process_failed_.count();
}

HRESULT View::get_Settings(ICoreWebView2Settings** out) {
  // As in the calls below, a dead view is refused before anything is stored or written, so the
  // caller's out-parameter keeps its earlier value.
  if (dead) return kGone;
  settings->AddRef();
  *out = settings.get();
  return S_OK;
}
HRESULT View::get_Source(LPWSTR* uri) {
  if (dead) return kGone;
  *uri = sdk_string(source_);
  return S_OK;
}
// Success means only that the request was taken. The address is logged at once, while the events
// come later from the queue, so a handler added right after this call still gets them.
HRESULT View::Navigate(LPCWSTR uri) {
  if (dead) return kGone;
  navigations.push_back(utf8(uri));
  tell(note_, "navigate " + navigations.back());
  navigate_later(navigations.back(), false);
  return S_OK;
}
HRESULT View::NavigateToString(LPCWSTR html) {
  if (dead) return kGone;
  // Navigate takes a null address as an empty one; here null is an error and nothing is logged.
  if (html == nullptr) return E_INVALIDARG;
  strings.push_back(utf8(html));
  tell(note_, "navigate string " + std::to_string(strings.back().size()) + " bytes");
  // The document's address is about:blank, and so is its navigation's.
  navigate_later("about:blank", true);
  return S_OK;
}
HRESULT View::add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                      EventRegistrationToken* token) {
  if (dead) return kGone;
  return navigation_completed_.add(h, token);
}
// Removal is refused on a dead view as well, so a host that cleans up after a browser exit has to
// put up with kGone here. The other add and remove pairs of the view follow the same rule.
HRESULT View::remove_NavigationCompleted(EventRegistrationToken token) {
  if (dead) return kGone;
  return navigation_completed_.remove(token);
}
// Counted and noted, with no navigation events.
HRESULT View::Reload() {
  if (dead) return kGone;
  ++reloads;
  tell(note_, "reload");
  return S_OK;
}
HRESULT View::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) {
  if (dead) return kGone;
  executed.push_back(utf8(script));
  return S_OK;
}
HRESULT View::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  if (dead) return kGone;
  // The script counts as added from here on, whether its completion is queued, held back or not
  // wanted at all. script_note gets the whole text, note_ just its number and its size in UTF-8
  // bytes.
  scripts.push_back(utf8(script));
  tell(script_note, scripts.back());
  tell(note_, "script " + std::to_string(scripts.size()) + " " +
                  std::to_string(scripts.back().size()) + " bytes");
  // A script added without a handler has no completion, so it uses up no id in complete_scripts.
  if (handler != nullptr) {
    script_completions_.push_back(
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler));
    // When held, completions wait until someone calls complete_scripts. Otherwise each script
    // queues a task that completes one, not necessarily its own: with reverse order, A and B added
    // in one go complete as B, then A.
    if (!hold_script_completions) {
      ComPtr<View> self = ComPtr<View>::share(this);
      later_.post([self] {
        if (!self->dead) self->complete_scripts(1);
      });
    }
  }
  return S_OK;
}
HRESULT View::AddWebResourceRequestedFilter(LPCWSTR uri,
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (dead) return kGone;
  // The missing source kinds tell a filter added through this call from one added through the call
  // below, which names them.
  filters.push_back(Filter{utf8(uri), context, std::nullopt});
  tell(note_, "filter " + filters.back().uri);
  return S_OK;
}
HRESULT View::AddWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  if (dead) return kGone;
  filters.push_back(Filter{utf8(uri), context, kinds});
  tell(note_, "filter " + filters.back().uri);
  return S_OK;
}
HRESULT View::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                     EventRegistrationToken* token) {
  if (dead) return kGone;
  return navigation_starting_.add(h, token);
}
HRESULT View::remove_NavigationStarting(EventRegistrationToken token) {
  if (dead) return kGone;
  return navigation_starting_.remove(token);
}
HRESULT View::add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                 EventRegistrationToken* token) {
  if (dead) return kGone;
  return content_loading_.add(h, token);
}
HRESULT View::remove_ContentLoading(EventRegistrationToken token) {
  if (dead) return kGone;
  return content_loading_.remove(token);
}
HRESULT View::add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                     EventRegistrationToken* token) {
  if (dead) return kGone;
  return new_window_requested_.add(h, token);
}
HRESULT View::remove_NewWindowRequested(EventRegistrationToken token) {
  if (dead) return kGone;
  return new_window_requested_.remove(token);
}
HRESULT View::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                     EventRegistrationToken* token) {
  if (dead) return kGone;
  return web_message_received_.add(h, token);
}
HRESULT View::remove_WebMessageReceived(EventRegistrationToken token) {
  if (dead) return kGone;
  return web_message_received_.remove(token);
}
HRESULT View::add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* h,
                               EventRegistrationToken* token) {
  if (dead) return kGone;
  return frame_created_.add(h, token);
}
HRESULT View::remove_FrameCreated(EventRegistrationToken token) {
  if (dead) return kGone;
  return frame_created_.remove(token);
}
HRESULT View::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                       EventRegistrationToken* token) {
  if (dead) return kGone;
  return web_resource_requested_.add(h, token);
}
HRESULT View::remove_WebResourceRequested(EventRegistrationToken token) {
  if (dead) return kGone;
  return web_resource_requested_.remove(token);
}
HRESULT View::add_SourceChanged(ICoreWebView2SourceChangedEventHandler* h,
                                EventRegistrationToken* token) {
  if (dead) return kGone;
  return source_changed_.add(h, token);
}
HRESULT View::remove_SourceChanged(EventRegistrationToken token) {
  if (dead) return kGone;
  return source_changed_.remove(token);
}
HRESULT View::add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                      EventRegistrationToken* token) {
  if (dead) return kGone;
  return permission_requested_.add(h, token);
}
HRESULT View::remove_PermissionRequested(EventRegistrationToken token) {
  if (dead) return kGone;
  return permission_requested_.remove(token);
}

// Asks the host and returns its answer, which is DEFAULT if no handler sets one. The note is
// written after the handlers because it ends with their answer: an allowed camera request from X
// reads "permission 2 X 1".
COREWEBVIEW2_PERMISSION_STATE View::permission_requested(COREWEBVIEW2_PERMISSION_KIND kind,
                                                         const std::string& uri) {
  auto args = make<PermissionRequestedArgs>(kind, uri);
  permission_requested_.fire(static_cast<ICoreWebView2*>(this),
                             static_cast<ICoreWebView2PermissionRequestedEventArgs*>(args.get()));
  tell(note_, "permission " + std::to_string(static_cast<int>(kind)) + " " + uri + " " +
                  std::to_string(static_cast<int>(args->state)));
  return args->state;
}

HRESULT Notification::get_Title(LPWSTR* value) {
  *value = sdk_string(title_);
  return S_OK;
}

HRESULT Notification::get_Body(LPWSTR* value) {
  *value = sdk_string(body_);
  return S_OK;
}

HRESULT Notification::add_CloseRequested(ICoreWebView2NotificationCloseRequestedEventHandler* h,
                                         EventRegistrationToken* token) {
  return close_requested_.add(h, token);
}

HRESULT Notification::remove_CloseRequested(EventRegistrationToken token) {
  return close_requested_.remove(token);
}

// Raised as when the page itself closes its notification; the event has no arguments object, so
// handlers get null.
void Notification::close_from_page() {
  close_requested_.fire(static_cast<ICoreWebView2Notification*>(this), nullptr);
}

HRESULT Notification::report(const char* what) {
  // The host may report on a notification only after it has taken it over with put_Handled, and
  // only while the view lives. A refused report is not stored.
  if (!handled || view_->dead) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  reports.emplace_back(what);
  return S_OK;
}

ComPtr<Notification> View::notification_received(const std::string& title, const std::string& body,
                                                 const std::string& origin) {
  auto notification = make<Notification>(title, body, ComPtr<View>::share(this));
  auto args = make<NotificationReceivedArgs>(notification, origin);
  notification_received_.fire(static_cast<ICoreWebView2*>(this),
                              static_cast<ICoreWebView2NotificationReceivedEventArgs*>(args.get()));
  // Settled after the handlers have run, as they decide by put_Handled; with no handler the engine
  // shows the notification itself. Handling it later does not change this value.
  notification->shown_by_engine = !notification->handled;
  return notification;
}

HRESULT View::add_NotificationReceived(ICoreWebView2NotificationReceivedEventHandler* h,
                                       EventRegistrationToken* token) {
  if (dead) return kGone;
  return notification_received_.add(h, token);
}
HRESULT View::remove_NotificationReceived(EventRegistrationToken token) {
  if (dead) return kGone;
  return notification_received_.remove(token);
}

HRESULT View::add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                EventRegistrationToken* token) {
  if (dead) return kGone;
  return process_failed_.add(h, token);
}
HRESULT View::remove_ProcessFailed(EventRegistrationToken token) {
  if (dead) return kGone;
  return process_failed_.remove(token);
}

// --- Controller ---

HRESULT Controller::add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                              EventRegistrationToken* token) {
  if (dead()) return kGone;
  return accelerator_key_pressed_.add(h, token);
}
HRESULT Controller::remove_AcceleratorKeyPressed(EventRegistrationToken token) {
  if (dead()) return kGone;
  return accelerator_key_pressed_.remove(token);
}

// Plays a key press in the engine for the host's accelerator handler. The event names only the
// key, so the modifiers are put into this thread's keyboard state, where GetKeyState finds them.
// For 'K' with Ctrl it raises KEY_DOWN with key 75; with Alt held the kind is SYSTEM_KEY_DOWN.
// True means that the host took the key.
bool Controller::key_down(UINT virtual_key, bool ctrl, bool alt) {
  BYTE state[256] = {};
  ::GetKeyboardState(state);
  // 0x80 is the bit that marks a key as down. The general and the left-hand key are both set, so a
  // handler may ask for either; the rest of the table stays as it was read.
  const BYTE held = ctrl ? 0x80 : 0;
  state[VK_CONTROL] = state[VK_LCONTROL] = held;
  state[VK_MENU] = state[VK_LMENU] = alt ? 0x80 : 0;
  ::SetKeyboardState(state);
  auto args = make<AcceleratorKeyArgs>(
      alt ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN,
      virtual_key);
  accelerator_key_pressed_.fire(
      static_cast<ICoreWebView2Controller*>(this),
      static_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(args.get()));
  // Released again, so that no later key of the test finds Ctrl held.
  state[VK_CONTROL] = state[VK_LCONTROL] = state[VK_MENU] = state[VK_LMENU] = 0;
  ::SetKeyboardState(state);
  tell(note_, "key " + std::to_string(virtual_key) + (args->handled ? " handled" : " passed"));
  return args->handled != FALSE;
}

// Answers the last value put, or TRUE before the first, as the engine's window starts visible.
// This and get_Bounds have no check for a dead controller and go on answering.
HRESULT Controller::get_IsVisible(BOOL* out) {
  *out = visible.empty() ? TRUE : visible.back();
  return S_OK;
}
HRESULT Controller::put_IsVisible(BOOL value) {
  if (dead()) return kGone;
  // Each call is kept, repeated values too, so the list is the full history and its last entry the
  // current state.
  visible.push_back(value);
  engine.show(value != FALSE);
  tell(note_, value ? "visible 1" : "visible 0");
  return S_OK;
}
HRESULT Controller::get_Bounds(RECT* out) {
  *out = bounds.empty() ? RECT{} : bounds.back();
  return S_OK;
}
HRESULT Controller::put_Bounds(RECT value) {
  if (dead()) return kGone;
  // The log and the note keep the edges, while the window gets a size: 10,20,110,70 places it at
  // 10,20 with 100 by 50.
  bounds.push_back(value);
  engine.place(value);
  tell(note_, "bounds " + rect_text(value));
  return S_OK;
}
// The reason makes no difference. The focus is set by a sent message, so the engine's thread has
// dealt with it when this returns.
HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) {
  if (dead()) return kGone;
  ++focus_moves;
  engine.focus();
  return S_OK;
}
HRESULT Controller::NotifyParentWindowPositionChanged() {
  if (dead()) return kGone;
  ++parent_moves;
  return S_OK;
}
// Destroys the engine's window and bars get_CoreWebView2. The view object itself stays for those
// who still hold it.
HRESULT Controller::Close() {
  if (dead()) return kGone;
  closed = true;
  engine.close();
  tell(note_, "close");
  return S_OK;
}
HRESULT Controller::get_CoreWebView2(ICoreWebView2** out) {
  if (dead()) return kGone;
  // Tells the host's own Close apart from the loss of the browser process, which the line above
  // answers with kGone.
  if (closed) return E_UNEXPECTED;
  view->AddRef();
  *out = view.get();
  return S_OK;
}

// --- Environment and Runtime ---

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  // Without a handler there is nobody to tell the outcome, so the call itself fails. A dead
  // environment is also refused directly and its handler never runs.
  if (handler == nullptr) return E_POINTER;
  if (dead) return kGone;
  auto completed =
      ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
  // Each attempt is counted, failing or not, and the predicate gets its number. A chosen failure
  // still returns S_OK and reaches the host through the handler, later, as E_ABORT.
  if (runtime_.failing_controllers(++runtime_.controller_tries)) {
    tell(runtime_.note(), "controller failed");
    runtime_.later().post([completed] { completed->Invoke(E_ABORT, nullptr); });
    return S_OK;
  }
  auto view = make<View>(runtime_.later(), runtime_.note());
  // The runtime's switches are copied into the view before the host can see it. Changing them on
  // the runtime afterwards affects just the views made from then on.
  view->refused = runtime_.view_refuses;
  view->hold_script_completions = runtime_.hold_script_completions;
  view->reverse_script_order = runtime_.reverse_script_order;
  view->environment = this;
  view->runtime = &runtime_;
  view->script_note = runtime_.script_note;
  auto controller = make<Controller>(parent, view, runtime_.note());
  // These lists keep the controller and its view reachable after the host has released them, and
  // kill_views finds through them what it has to close.
  runtime_.controllers.push_back(controller);
  views_.push_back(view);
  // The engine's window already exists when the handler runs. The task's own reference keeps the
  // controller until then; a handler that wants it for longer adds one.
  runtime_.later().post([completed, controller] {
    completed->Invoke(S_OK, static_cast<ICoreWebView2Controller*>(controller.get()));
  });
  return S_OK;
}

// Closes the windows before any view is told, so a handler of the failure finds the host already
// without the engine's window.
void Environment::kill_views() {
  // The browser process takes its windows with it: the host is left with an empty client area.
  for (auto& controller : runtime_.controllers) {
    // The runtime lists the controllers of all its environments, and those of another browser
    // process must keep their windows.
    if (controller->view && controller->view->environment == this) controller->engine.close();
  }
  // The list is emptied before the first event goes out, so a handler that leads back here finds
  // no views left, and each view is told once.
  for (auto& view : std::exchange(views_, {})) view->browser_exited();
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (dead) return kGone;
  // Making a response is a direct call with no handler to tell, so a chosen failure is its return
  // value. `out` is null by then, as for a dead environment.
  if (runtime_.failing_responses(++runtime_.response_tries)) return E_OUTOFMEMORY;
  auto made = make<ResourceResponse>();
  made->status = status;
  made->reason = utf8(reason);
  made->headers = utf8(headers);
  if (content != nullptr) {
    std::uint8_t chunk[4096];
    ULONG got = 0;
    // The stream is read to its end here and now, so the response holds its own copy of the body
    // and does not need the stream again. Without a stream the body stays empty.
    while (SUCCEEDED(content->Read(chunk, sizeof chunk, &got)) && got > 0) {
      made->body.insert(made->body.end(), chunk, chunk + got);
    }
  }
  made->AddRef();
  *out = made.get();
  return S_OK;
}

// Gives the function that the host calls in place of the SDK's own to create an environment. It
// holds a bare pointer to this runtime, which must therefore outlive it.
shell::win32::EnvironmentStarter Runtime::starter() {
  return [this](const std::wstring& folder,
                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) -> HRESULT {
    if (handler == nullptr) return E_POINTER;
    // Logged before the outcome is chosen, so the folders of failed attempts are listed too.
    user_data_folders.push_back(folder);
    tell(note_, "environment " + utf16::to_utf8(folder));
    auto completed =
        ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
    // A chosen failure is reported as for controllers: the call succeeds and the handler later
    // gets the error with no environment.
    if (failing_environments(++environment_tries)) {
      tell(note_, "environment failed");
      later_.post([completed] { completed->Invoke(kGone, nullptr); });
      return S_OK;
    }
    auto environment = make<Environment>(*this);
    environments.push_back(environment);
    // The handler never runs inside this call, so the host has to pump messages to get its
    // environment. The task holds the environment until it has been handed over.
    later_.post([completed, environment] {
      completed->Invoke(S_OK, static_cast<ICoreWebView2Environment*>(environment.get()));
    });
    return S_OK;
  };
}

}  // namespace zentik::webview2_stand_in
