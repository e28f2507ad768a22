#include "shell/win32/webview2_view.hpp"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/utf16_win32.hpp"
#include "shell/detail/guard.hpp"
#include "shell/recovery.hpp"
#include "shell/win32/com_callback.hpp"
#include "shell/win32/network_change.hpp"
#include "shell/win32/webview2_keys.hpp"
#include "shell/win32/webview2_scheme.hpp"
#include "shell/win32/webview2_scripts.hpp"
#include "shell/win32/webview2_support.hpp"
#include "shell/win32/webview2_unreachable.hpp"
#include "shell/window.hpp"

namespace zentik::shell::win32 {

namespace {

// What failed, in words, with the engine's reason and exit code where it gives them.
std::string process_failure_text(ICoreWebView2ProcessFailedEventArgs* args,
                                 COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  std::string text;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      text = "the web view's browser process ended";
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      text = "the page's renderer process ended";
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      text = "the page stopped responding";
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
      text = "the renderer process of a frame in the page ended";
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED:
      text = "the web view's GPU process ended";
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED:
      text = "a utility process of the web view ended";
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED:
      text = "the web view's sandbox helper process ended";
      break;
    default:
      text = "a helper process of the web view ended (kind " +
             std::to_string(static_cast<int>(kind)) + ")";
      break;
  }
  ComPtr<ICoreWebView2ProcessFailedEventArgs> shared =
      ComPtr<ICoreWebView2ProcessFailedEventArgs>::share(args);
  if (auto detailed = shared.query<ICoreWebView2ProcessFailedEventArgs2>(
          IID_ICoreWebView2ProcessFailedEventArgs2)) {
    int code = 0;
    if (SUCCEEDED(detailed->get_ExitCode(&code)) && code != static_cast<int>(STILL_ACTIVE)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
      text += std::string(" with exit code ") + hex;
    }
  }
  return text;
}

// Handled, the key goes neither to the engine's browser keys nor to the page: the page never
// sees F5 either, as it would not in a window without reload.
void on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  UINT virtual_key = 0;
  auto kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
  if (FAILED(args->get_VirtualKey(&virtual_key)) || FAILED(args->get_KeyEventKind(&kind))) return;
  KeyPress key;
  key.virtual_key = virtual_key;
  // The engine reports Alt combinations as system keys; Ctrl only through the keyboard state.
  key.alt = kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN ||
            kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
  key.ctrl = ::GetKeyState(VK_CONTROL) < 0;
  if (is_browser_key_switched_off(key)) args->put_Handled(TRUE);
}

PermissionKind permission_kind(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
      return PermissionKind::notifications;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
      return PermissionKind::camera;
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
      return PermissionKind::microphone;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
      return PermissionKind::geolocation;
    default:
      return PermissionKind::other;
  }
}

// A message's text and the document that sent it; nothing when it is not text.
std::optional<PageMessage> read_message(ICoreWebView2WebMessageReceivedEventArgs* args,
                                        bool main_frame) {
  LPWSTR text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&text))) return std::nullopt;
  PageMessage message;
  message.text = take_sdk_string(text);
  LPWSTR source = nullptr;
  // Without a source the handler could not tell which document spoke, so the message is dropped
  // and not passed on with an empty address.
  if (FAILED(args->get_Source(&source))) return std::nullopt;
  message.frame_url = take_sdk_string(source);
  message.main_frame = main_frame;
  return message;
}

// Tells the page what became of its notification, once; a failure is written down, never
// fatal (the view may be gone by the time the user clicks).
std::function<void()> notification_report(
    ComPtr<ICoreWebView2Notification> notification,
    HRESULT (STDMETHODCALLTYPE ICoreWebView2Notification::*report)(), const char* what) {
  return [notification = std::move(notification), report, what]() mutable {
    if (!notification) return;
    const HRESULT hr = (notification.get()->*report)();
    notification.reset();
    if (FAILED(hr)) {
      log::write_line(
          hresult_error(std::string("the page was not told its notification was ") + what, hr)
              .message);
    }
  };
}

std::string sdk_text(ICoreWebView2Notification* notification,
                     HRESULT (STDMETHODCALLTYPE ICoreWebView2Notification::*get)(LPWSTR*)) {
  LPWSTR text = nullptr;
  return SUCCEEDED((notification->*get)(&text)) ? take_sdk_string(text) : std::string();
}

}  // namespace

struct WebView2View::Core : std::enable_shared_from_this<Core> {
  HWND host = nullptr;
  std::string first_url;
  NavigationRule navigation_rule;
  NewWindowRule new_window_rule;
  PermissionRule permission_rule;
  std::vector<std::string> scripts;
  std::weak_ptr<Window> window;
  std::vector<std::string> scheme_names;
  std::vector<SchemeHandler> scheme_handlers;
  MessageHandler message_handler;
  NotificationSink notify;
  std::function<void(std::move_only_function<void()>)> post;
  std::function<void(Error)> failed;
  WebView2Settings settings;
  EnvironmentStarter starter;
  std::wstring profile_dir;

  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  bool ready = false;   // the page may load
  bool closed = false;  // the window went; late completions find nothing to do
  // Registrations not yet accounted for, whether completed or refused; the step to zero releases
  // the first page.
  std::size_t scripts_waiting = 0;

  // The engine objects being made or in use are of this generation; completions of an older
  // one, made before a failure, find nothing to do.
  unsigned generation = 0;
  bool built = false;      // a controller came once: the window was built
  bool loaded = false;     // a page was loaded once
  int first_tries = 0;     // of the first controller, each with a fresh environment
  bool abandoned = false;  // the first never came: the window was not built
  bool given_up = false;   // failed too often; showing the window tries again
  RecoveryBudget tries;    // how often the view is made again or its page reloaded by itself
  std::string shown_url;   // what the page shows, for a view made again

  // What the window asked for before the view was there.
  std::optional<std::string> pending_url;
  // Every script is kept, in call order, whereas a later navigate replaces the pending address.
  std::vector<std::string> pending_scripts;
  // The latest client area and visibility, recorded even while there is no controller;
  // controller_ready applies them to the new one.
  RECT bounds{};
  bool visible = false;

  // Responders hold this list weakly, so a request dropped after the Core is gone finds no list
  // and fails at once.
  std::shared_ptr<HeldRequests> held = std::make_shared<HeldRequests>();

  // The window's own page while the app cannot be reached; unset without an unreachable page.
  std::unique_ptr<UnreachableRecovery> unreachable;
  std::unique_ptr<NetworkWatch> network;

  bool on_own_page() const { return unreachable && unreachable->on_page(); }

  // One subscribed event with the way to undo it. The remove function captures the interface that
  // the handler was added on, since the token means something only there.
  struct Registration {
    std::function<void(EventRegistrationToken)> remove;
    EventRegistrationToken token{};
  };
  std::vector<Registration> registrations;
  // Sub-frames and the message handlers on them, until each frame goes.
  struct FrameEntry {
    // The same frame through two interfaces: messages are subscribed on this one, destruction on
    // base.
    ComPtr<ICoreWebView2Frame2> frame;
    EventRegistrationToken message_token{};
    ComPtr<ICoreWebView2Frame> base;
    EventRegistrationToken destroyed_token{};
  };
  // Keyed by the pointer that the entry's base also holds, so a key cannot be reused for another
  // frame while its entry exists.
  std::map<ICoreWebView2Frame*, FrameEntry> frames;

  void watch_unreachable(UnreachablePage page) {
    unreachable = std::make_unique<UnreachableRecovery>(
        std::move(page), settings.retry_pace,
        [this](const std::string& html) {
          return view && SUCCEEDED(view->NavigateToString(utf16::from_utf8(html).c_str()));
        },
        [this](const std::string& url) {
          if (!ready) {
            pending_url = url;  // the view being made loads it
            return true;
          }
          return navigate_now(url).has_value();
        });
    if (!settings.watch_network) return;
    std::weak_ptr<Core> weak = weak_from_this();
    auto to_main = post;
    auto watching = settings.watch_network([weak, to_main] {
      // A thread of the system's: only a task for the window's own thread is made here.
      if (to_main) {
        to_main([weak] {
          if (auto self = weak.lock(); self && !self->closed) self->unreachable->network_changed();
        });
      }
    });
    if (!watching) {
      log::write_line("a network change will not be noticed: " + watching.error().message);
      return;
    }
    network = std::move(*watching);
  }

  // A fresh environment for the profile, then a controller in it; the outcome comes later.
  HRESULT start_environment() {
    const unsigned made_for = ++generation;
    std::weak_ptr<Core> weak = weak_from_this();
    auto completed = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   HRESULT, ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [weak, made_for](HRESULT hr, ICoreWebView2Environment* made) {
          if (auto self = weak.lock()) self->environment_ready(made_for, hr, made);
          return S_OK;
        });
    return starter(profile_dir, completed.get());
  }

  void environment_ready(unsigned made_for, HRESULT result, ICoreWebView2Environment* made) {
    if (closed || made_for != generation) return;
    if (FAILED(result) || made == nullptr) {
      engine_failed(hresult_error("the web view environment did not start", result));
      return;
    }
    environment = ComPtr<ICoreWebView2Environment>::share(made);
    std::weak_ptr<Core> weak = weak_from_this();
    auto completed = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                   HRESULT, ICoreWebView2Controller*>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [weak, made_for](HRESULT hr, ICoreWebView2Controller* made_controller) {
          if (auto self = weak.lock()) {
            self->controller_ready(made_for, hr, made_controller);
          } else if (made_controller != nullptr) {
            made_controller->Close();
          }
          return S_OK;
        });
    const HRESULT hr = environment->CreateCoreWebView2Controller(host, completed.get());
    if (FAILED(hr)) engine_failed(hresult_error("cannot create the web view", hr));
  }

  void controller_ready(unsigned made_for, HRESULT result, ICoreWebView2Controller* made) {
    if (closed || made_for != generation) {
      if (made != nullptr) made->Close();
      return;
    }
    if (FAILED(result) || made == nullptr) {
      engine_failed(hresult_error("cannot create the web view", result));
      return;
    }
    controller = ComPtr<ICoreWebView2Controller>::share(made);
    if (HRESULT hr = controller->get_CoreWebView2(view.put()); FAILED(hr) || !view) {
      engine_failed(hresult_error("the web view has no page", FAILED(hr) ? hr : E_POINTER));
      return;
    }
    built = true;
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

  // The environment or controller could not be made. The first controller is part of building
  // the window: one more try with a fresh environment, then the window was not built. Later,
  // the window stays, and the view comes back within the bounds of `after_failure`.
  void engine_failed(const Error& error) {
    drop_engine();
    if (!built) {
      if (++first_tries < 2) {
        log::write_line("could not start the web view: " + error.message +
                        "; trying once more with a fresh environment");
        if (HRESULT hr = start_environment(); FAILED(hr)) {
          engine_failed(hresult_error("the web view environment did not start", hr));
        }
        return;
      }
      abandoned = true;
      if (failed) failed(error);
      return;
    }
    after_failure("could not start the web view again: " + error.message, &Core::rebuild);
  }

  // One line for each failure, with what is done about it: `remedy`, while the tries of the
  // last minute allow; otherwise nothing until the user shows the window.
  void after_failure(const std::string& what, void (Core::*remedy)()) {
    if (!tries.try_spend(RecoveryBudget::Clock::now())) {
      log::write_line("the web view failed: " + what +
                      "; it failed too often to try again before the window is shown");
      given_up = true;
      if (remedy == &Core::rebuild) drop_engine();
      return;
    }
    log::write_line("the web view failed: " + what +
                    (remedy == &Core::reload ? "; loading the page again" : "; starting it again"));
    // Not from inside the engine's own event: once it has returned.
    later([remedy](Core& self) { (self.*remedy)(); });
  }

  void later(std::function<void(Core&)> task) {
    std::weak_ptr<Core> weak = weak_from_this();
    const unsigned made_for = generation;
    auto run = [weak, made_for, task = std::move(task)] {
      auto self = weak.lock();
      if (self && !self->closed && made_for == self->generation) task(*self);
    };
    if (post) {
      post(std::move_only_function<void()>(std::move(run)));
    } else {
      run();
    }
  }

  // Everything made again, in a new environment: the scripts, filters and rules, at the page
  // the window showed.
  void rebuild() {
    drop_engine();
    if (HRESULT hr = start_environment(); FAILED(hr)) {
      engine_failed(hresult_error("the web view environment did not start", hr));
    }
  }

  void reload() {
    // Our page went with the renderer: the try brings it back, or the app.
    if (on_own_page() && unreachable->target()) {
      unreachable->retry_now();
      return;
    }
    if (view && SUCCEEDED(view->Reload())) return;
    rebuild();
  }

  // The user asked for the window: a view that gave up tries once more.
  void revive() {
    if (!given_up || closed || abandoned) return;
    given_up = false;
    if (view) {
      reload();
    } else {
      rebuild();
    }
  }

  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    auto kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    if (FAILED(args->get_ProcessFailedKind(&kind))) return;
    const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    const bool page = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                      kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
    if (given_up && (browser || page)) {
      // Already said; a hung page says so again every few seconds.
      if (browser) drop_engine();
      return;
    }
    const std::string what = process_failure_text(args, kind);
    if (browser) {
      // The engine has closed the view; nothing of it answers any more.
      after_failure(what, &Core::rebuild);
    } else if (page) {
      after_failure(what, &Core::reload);
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED) {
      log::write_line("the web view failed: " + what + "; the frame shows the engine's error page");
    } else {
      log::write_line("the web view failed: " + what + "; the engine starts it again");
    }
  }

  void configure() {
    ComPtr<ICoreWebView2Settings> engine_settings;
    if (FAILED(view->get_Settings(engine_settings.put())) || !engine_settings) return;
    // The page reaches us only through the bridge: no objects of ours in its script world.
    engine_settings->put_AreHostObjectsAllowed(FALSE);
    // The script behind window.ipc posts through this channel; with it off, no page message would
    // arrive.
    engine_settings->put_IsWebMessageEnabled(TRUE);
    engine_settings->put_AreDevToolsEnabled(settings.dev_tools ? TRUE : FALSE);
  }

  // Adds one event handler and records how to take it off again. Handler names the SDK's callback
  // interface, iid must be its identifier, and Args are the parameters the function receives. If
  // the engine refuses the handler nothing is recorded, so close removes exactly what was added.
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
    ComPtr<ICoreWebView2Controller> c = controller;
    listen<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
           ICoreWebView2AcceleratorKeyPressedEventArgs*>(
        IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
        [c](auto* handler, EventRegistrationToken* token) {
          return c->add_AcceleratorKeyPressed(handler, token);
        },
        [c](EventRegistrationToken token) { c->remove_AcceleratorKeyPressed(token); },
        [](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
          on_accelerator_key(args);
          return S_OK;
        });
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
        [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
          auto self = weak.lock();
          if (!self) return S_OK;
          // A new document: the old one's unanswered calls can never be answered now.
          self->held->fail_all();
          UINT64 id = 0;
          if (self->unreachable && SUCCEEDED(args->get_NavigationId(&id))) {
            self->unreachable->content_loading(id);
          }
          return S_OK;
        });
    if (unreachable) {
      listen<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
             ICoreWebView2NavigationCompletedEventArgs*>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [v](auto* handler, EventRegistrationToken* token) {
            return v->add_NavigationCompleted(handler, token);
          },
          [v](EventRegistrationToken token) { v->remove_NavigationCompleted(token); },
          [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            if (auto self = weak.lock()) self->on_navigation_completed(args);
            return S_OK;
          });
    }
    listen<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
           ICoreWebView2ProcessFailedEventArgs*>(
        IID_ICoreWebView2ProcessFailedEventHandler,
        [v](auto* handler, EventRegistrationToken* token) {
          return v->add_ProcessFailed(handler, token);
        },
        [v](EventRegistrationToken token) { v->remove_ProcessFailed(token); },
        [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
          if (auto self = weak.lock()) self->on_process_failed(args);
          return S_OK;
        });
    listen<ICoreWebView2SourceChangedEventHandler, ICoreWebView2*,
           ICoreWebView2SourceChangedEventArgs*>(
        IID_ICoreWebView2SourceChangedEventHandler,
        [v](auto* handler, EventRegistrationToken* token) {
          return v->add_SourceChanged(handler, token);
        },
        [v](EventRegistrationToken token) { v->remove_SourceChanged(token); },
        [weak](ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs*) {
          LPWSTR source = nullptr;
          auto self = weak.lock();
          // Our page's address is no page of the app's: a view made again goes to its target.
          if (self && !self->on_own_page() && SUCCEEDED(sender->get_Source(&source))) {
            self->shown_url = take_sdk_string(source);
          }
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
    listen<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
           ICoreWebView2PermissionRequestedEventArgs*>(
        IID_ICoreWebView2PermissionRequestedEventHandler,
        [v](auto* handler, EventRegistrationToken* token) {
          return v->add_PermissionRequested(handler, token);
        },
        [v](EventRegistrationToken token) { v->remove_PermissionRequested(token); },
        [weak](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
          if (auto self = weak.lock()) self->on_permission_requested(args);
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
    // An older runtime has no such event and shows every notification itself.
    if (auto v24 = view.query<ICoreWebView2_24>(IID_ICoreWebView2_24); v24 && notify) {
      listen<ICoreWebView2NotificationReceivedEventHandler, ICoreWebView2*,
             ICoreWebView2NotificationReceivedEventArgs*>(
          IID_ICoreWebView2NotificationReceivedEventHandler,
          [v24](auto* handler, EventRegistrationToken* token) {
            return v24->add_NotificationReceived(handler, token);
          },
          [v24](EventRegistrationToken token) { v24->remove_NotificationReceived(token); },
          [weak](ICoreWebView2*, ICoreWebView2NotificationReceivedEventArgs* args) {
            if (auto self = weak.lock()) self->on_notification(args);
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

  // The engine keeps no order among separate registrations, on a document or in their
  // completions: the top document's pieces go in as one, and the frames' channel as another.
  void add_scripts() {
    const std::string sources[] = {top_document_script(scripts), sub_frame_script()};
    scripts_waiting = std::size(sources);
    const unsigned made_for = generation;
    std::weak_ptr<Core> weak = weak_from_this();
    for (const auto& source : sources) {
      auto added = make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                 HRESULT, LPCWSTR>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [weak, made_for](HRESULT hr, LPCWSTR) {
            if (auto self = weak.lock(); self && made_for == self->generation) {
              self->script_added(hr);
            }
            return S_OK;
          });
      const HRESULT hr =
          view->AddScriptToExecuteOnDocumentCreated(utf16::from_utf8(source).c_str(), added.get());
      if (FAILED(hr)) script_added(hr);
      if (made_for != generation) return;  // that failure took the view down
    }
  }

  // The page loads once both are in place, so that none of its documents runs without them.
  void script_added(HRESULT result) {
    if (FAILED(result)) log::write_line(hresult_error("a page script was refused", result).message);
    if (scripts_waiting == 0 || --scripts_waiting > 0 || ready || closed) return;
    ready = true;
    loaded = true;
    const std::string url = pending_url.value_or(shown_url.empty() ? first_url : shown_url);
    pending_url.reset();
    if (auto gone = navigate_now(url); !gone) log::write_line(gone.error().message);
    for (auto& script : std::exchange(pending_scripts, {})) {
      view->ExecuteScript(utf16::from_utf8(script).c_str(), nullptr);
    }
  }

  Result<void> navigate_now(const std::string& url) {
    const HRESULT hr = view->Navigate(utf16::from_utf8(url).c_str());
    if (FAILED(hr)) return std::unexpected(hresult_error("cannot load " + url, hr));
    shown_url = url;
    return {};
  }

  void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    if (!navigation_rule && !unreachable) return;
    LPWSTR uri = nullptr;
    std::string url = SUCCEEDED(args->get_Uri(&uri)) ? take_sdk_string(uri) : std::string();
    UINT64 id = 0;
    if (FAILED(args->get_NavigationId(&id))) id = 0;
    // Our own page is the binding's document, not a navigation of the page's.
    if (unreachable && unreachable->navigation_starting(id, url)) return;
    if (navigation_rule) {
      auto verdict = NavigationDecision::cancel;  // also when the rule throws
      detail::guard("navigation rule", [&] { verdict = navigation_rule.decide(url); });
      if (verdict != NavigationDecision::allow) {
        // This event is the top-level document's only, so what is cancelled here is the
        // window's.
        args->put_Cancel(TRUE);
        if (navigation_rule.cancelled) {
          detail::guard("navigation rule", [&] { navigation_rule.cancelled(url); });
        }
        return;
      }
    }
    if (unreachable) unreachable->navigation_allowed(id, url);
  }

  void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = FALSE;
    auto status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    UINT64 id = 0;
    if (FAILED(args->get_IsSuccess(&success)) || FAILED(args->get_NavigationId(&id))) return;
    if (!success && FAILED(args->get_WebErrorStatus(&status))) {
      status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    }
    unreachable->navigation_completed(id, success != FALSE, status);
  }

  void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    LPWSTR uri = nullptr;
    std::string url = SUCCEEDED(args->get_Uri(&uri)) ? take_sdk_string(uri) : std::string();
    // Stands when there is no rule and when the rule throws.
    auto verdict = NewWindowDecision::deny;
    if (new_window_rule) {
      detail::guard("new-window rule", [&] { verdict = new_window_rule(url); });
    }
    // Allowed: left to the engine, which opens a window of its own that none of our scripts
    // or rules reach. Denied: handled, so nothing opens.
    if (verdict != NewWindowDecision::allow) args->put_Handled(TRUE);
  }

  // Asked: left at the default state, so that the engine puts the question in its own dialog,
  // which names the origin. Nothing the rule does not allow is ever granted.
  void on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
    auto engine_kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_PermissionKind(&engine_kind)) || FAILED(args->get_Uri(&uri))) {
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      return;
    }
    const std::string url = take_sdk_string(uri);
    const PermissionKind kind = permission_kind(engine_kind);
    auto verdict = PermissionVerdict::deny;  // also when the rule throws
    if (permission_rule) {
      detail::guard("permission rule", [&] { verdict = permission_rule(kind, url); });
    }
    if (verdict == PermissionVerdict::ask && kind == PermissionKind::other) {
      verdict = PermissionVerdict::deny;
    }
    switch (verdict) {
      case PermissionVerdict::allow:
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
        break;
      case PermissionVerdict::ask:
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
        break;
      case PermissionVerdict::deny:
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        break;
    }
  }

  // Taken from the engine only once the window has shown it: a notification the engine was
  // told is handled can never go back to it.
  void on_notification(ICoreWebView2NotificationReceivedEventArgs* args) {
    ComPtr<ICoreWebView2Notification> notification;
    if (FAILED(args->get_Notification(notification.put())) || !notification) return;
    PageNotification page;
    page.title = sdk_text(notification.get(), &ICoreWebView2Notification::get_Title);
    page.body = sdk_text(notification.get(), &ICoreWebView2Notification::get_Body);
    LPWSTR origin = nullptr;
    if (SUCCEEDED(args->get_SenderOrigin(&origin))) page.origin = take_sdk_string(origin);
    page.clicked =
        notification_report(notification, &ICoreWebView2Notification::ReportClicked, "clicked");
    page.closed =
        notification_report(notification, &ICoreWebView2Notification::ReportClosed, "closed");
    std::optional<ShownNotification> shown;
    detail::guard("notification handler", [&] { shown = notify(std::move(page)); });
    if (!shown) return;
    if (HRESULT hr = args->put_Handled(TRUE); FAILED(hr)) {
      log::write_line(hresult_error("the engine kept the page's notification", hr).message);
      return;
    }
    notification_report(notification, &ICoreWebView2Notification::ReportShown, "shown")();
    if (!shown->take_down) return;
    // The handler holds nothing of the notification, which holds it: no cycle keeps either.
    auto closed_by_page = make_callback<ICoreWebView2NotificationCloseRequestedEventHandler,
                                        ICoreWebView2Notification*, IUnknown*>(
        IID_ICoreWebView2NotificationCloseRequestedEventHandler,
        [take_down = std::move(shown->take_down)](ICoreWebView2Notification*, IUnknown*) {
          detail::guard("notification handler", [&] { take_down(); });
          return S_OK;
        });
    EventRegistrationToken token{};
    notification->add_CloseRequested(closed_by_page.get(), &token);
  }

  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args, bool main_frame) {
    // Our own page has no channel: nothing it sends reaches the program.
    if (!message_handler || (main_frame && on_own_page())) return;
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
    // Without a message handler there is nothing to undo later, so the frame gets no entry.
    if (FAILED(frame2->add_WebMessageReceived(on_message_handler.get(), &entry.message_token))) {
      return;
    }
    // The destroyed handler captures this bare pointer purely as a map key. A counted reference
    // would tie the frame and its own handler together, each keeping the other alive.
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
    // Possible when close has already emptied the map.
    if (found == frames.end()) return;
    found->second.frame->remove_WebMessageReceived(found->second.message_token);
    found->second.base->remove_Destroyed(found->second.destroyed_token);
    // Erased last, because the entry's references keep the frame alive while its handlers are
    // taken off.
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
    if (on_own_page() || FAILED(args->get_Request(request.put())) || !request) {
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
    pending.preflight = read->method == "OPTIONS";
    SchemeResponder respond = make_web_resource_responder(std::move(pending), held, post);
    std::shared_ptr<Window> target = window.lock();
    if (target && target->is_destroyed()) target.reset();
    const SchemeHandler& handler = scheme_handlers[scheme];
    detail::guard("scheme handler", [&] { handler(target, std::move(*read), std::move(respond)); });
  }

  // Lets go of the engine's objects, dead or alive; what was asked of the old page goes with
  // them, what the window asked for stays for the next.
  void drop_engine() {
    for (auto& [key, entry] : std::exchange(frames, {})) {
      entry.frame->remove_WebMessageReceived(entry.message_token);
      entry.base->remove_Destroyed(entry.destroyed_token);
    }
    for (auto& registration : std::exchange(registrations, {})) {
      registration.remove(registration.token);
    }
    held->fail_all();
    if (unreachable) unreachable->engine_dropped();
    if (controller) controller->Close();
    view.reset();
    controller.reset();
    environment.reset();
    ready = false;
    scripts_waiting = 0;
    // Answers and scripts for a document that is gone; the first document never came.
    if (loaded) pending_scripts.clear();
  }

  void close() {
    if (closed) return;
    closed = true;
    network.reset();
    ++generation;
    drop_engine();
  }
};

WebView2View::WebView2View(const WebViewRequest& request, const WebView2Settings& settings,
                           EnvironmentStarter starter)
    : core_(std::make_shared<Core>()) {
  Core& core = *core_;
  core.host = request.host;
  if (request.options != nullptr) {
    core.first_url = request.options->url;
    core.navigation_rule = request.options->navigation_rule;
    core.new_window_rule = request.options->new_window_rule;
    core.permission_rule = request.options->permission_rule;
  }
  core.scripts = request.scripts;
  core.window = request.window;
  for (const auto& [name, handler] : request.schemes) {
    core.scheme_names.push_back(name);
    core.scheme_handlers.push_back(handler);
  }
  core.message_handler = request.message_handler;
  core.notify = request.notify;
  core.post = request.post;
  core.failed = request.failed;
  core.settings = settings;
  core.starter = std::move(starter);
  core.profile_dir = request.profile_dir.wstring();
  if (request.options != nullptr && request.options->unreachable_page) {
    core.watch_unreachable(request.options->unreachable_page);
  }
  ::GetClientRect(request.host, &core.bounds);
  core.visible = ::IsWindowVisible(request.host) != FALSE;
}

WebView2View::~WebView2View() {
  // Closed explicitly, because a callback in progress may keep the Core alive after this view has
  // let go of it.
  core_->close();
}

HRESULT WebView2View::start() {
  core_->first_tries = 0;
  return core_->start_environment();
}

Result<void> WebView2View::navigate(std::string_view url) {
  // Success here means only that the address was stored. If its load is refused later,
  // script_added reports that on stderr, and a second call before then replaces the first.
  if (!core_->ready) {
    core_->pending_url = std::string(url);
    return {};
  }
  return core_->navigate_now(std::string(url));
}

Result<void> WebView2View::eval(std::string_view script) {
  if (core_->on_own_page()) return fail("the window shows its own page, not the app's");
  if (!core_->ready && core_->loaded) return fail("the page is being loaded again");
  if (!core_->ready) {
    core_->pending_scripts.emplace_back(script);
    return {};
  }
  const HRESULT hr = core_->view->ExecuteScript(utf16::from_utf8(script).c_str(), nullptr);
  if (FAILED(hr)) return std::unexpected(hresult_error("cannot run a script in the page", hr));
  return {};
}

Result<std::string> WebView2View::url() const {
  // Our page stands for the address the user was going to, as the engine's error page would.
  if (core_->on_own_page() && core_->unreachable->target()) return *core_->unreachable->target();
  if (!core_->ready) {
    return core_->pending_url.value_or(core_->shown_url.empty() ? core_->first_url
                                                                : core_->shown_url);
  }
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
  if (visible) core_->revive();
}

void WebView2View::take_focus() {
  // A request for focus before the controller exists is dropped, unlike size and visibility, which
  // are recorded for later.
  if (core_->controller) {
    core_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

void WebView2View::host_moved() {
  if (core_->controller) core_->controller->NotifyParentWindowPositionChanged();
}

// Counts only requests whose responder was dropped unanswered; one whose responder is still held
// by the application is not among them.
std::size_t WebView2View::held_request_count() const {
  return core_->held->size();
}

}  // namespace zentik::shell::win32
