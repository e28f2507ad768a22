// The application: one event loop on the main thread, the windows, state stored by type, the
// extensions and the background task runtime. Built by `AppBuilder` (shell/app_builder.hpp).
#pragma once

#include <atomic>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "shell/extension.hpp"
#include "shell/page_channel.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"
#include "shell/window_options.hpp"

namespace zentik::shell {

class App;

struct AppConfig {
  std::string identifier;  // names the per-user data folders, e.g. "com.zentik.desktop"
  // What the windowing system knows the program by (X11 class, Wayland application id), so that
  // a desktop shell finds its desktop entry of that name; empty: the system's choice.
  std::string application_id = {};
};

// Called once on the main thread when the event loop is ready.
using SetupHook = std::function<Result<void>(App&)>;
// Called for every event of every window, after the window's own listeners.
using WindowEventRule = std::function<void(Window&, WindowEvent&)>;
// The scripts the page bridge puts first into every top-level document of the window `label`.
using PageScriptsProvider = std::function<std::vector<std::string>(const std::string& label)>;
// Called on the main thread when the engine has saved a download whole, with where it is. (The
// Edge web view tells the user itself, and calls no handler.)
using DownloadHandler = std::function<void(App&, const std::filesystem::path& file)>;

namespace detail {

struct AppParts {
  AppConfig config;
  std::vector<std::unique_ptr<Extension>> extensions;
  SetupHook setup;
  WindowEventRule window_event_rule;
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  MessageHandler message_handler;
  PageScriptsProvider page_scripts;
  DownloadHandler download_finished;
};

// Defined by the backend CMake picks for the platform.
[[nodiscard]] Result<std::unique_ptr<App>> make_platform_app(AppParts parts);

[[noreturn]] void missing_state(const char* type_name);

}  // namespace detail

class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  virtual ~App();

  const AppConfig& config() const { return parts_.config; }

  // Runs the event loop on the main thread until `exit`. When the loop is ready it calls the
  // setup hook once; an error from it ends the loop, and `run` returns it as
  // "Failed to setup app: <message>" for the caller to print. Otherwise returns the status
  // given to `exit`. Either way the extensions' `on_exit` has run.
  [[nodiscard]] Result<int> run();
  // Ends the event loop with `status`. Any thread. Before `run`, `run` returns at once.
  void exit(int status);
  // A window the setup hook built could not be finished after the hook returned (its web view
  // never started): the loop ends, and `run` returns "Failed to setup app: <message>" as if the
  // hook had failed. Main thread.
  void fail_setup(Error error);

  bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs `task` on the main thread, later, in posting order. Any thread. Tasks still queued
  // when the loop ends are dropped.
  void post(std::move_only_function<void()> task);
  // Runs `f` on the main thread and waits for its result: at once when called there, else
  // through `post`. Fails when the loop ends before `f` could run.
  template <class F>
  [[nodiscard]] auto run_on_main_thread(F&& f) -> Result<std::invoke_result_t<std::decay_t<F>&>>;

  // Application state by type. `manage` keeps the first value of a type and returns false for
  // later ones; `state` requires the value to exist; `try_state` gives null when it does not.
  template <class T>
  bool manage(T value) {
    return manage_erased(typeid(T), std::make_shared<T>(std::move(value)));
  }
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_erased(typeid(T), std::move(value));
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find_state(typeid(T)));
  }
  template <class T>
  T& state() const {
    T* value = try_state<T>();
    if (value == nullptr) detail::missing_state(typeid(T).name());
    return *value;
  }

  // Builds a window with a web view, hidden; hands it to every extension; then shows it when
  // the options ask for a visible window. Labels are unique. This and the two below are for
  // the main thread only.
  [[nodiscard]] Result<std::shared_ptr<Window>> create_window(WindowOptions options);
  std::vector<std::shared_ptr<Window>> windows() const;
  std::shared_ptr<Window> get_window(std::string_view label) const;

  // The desktop's token for a launch the user made (an activation token or startup-notification
  // id), for the next window brought forward: focus-stealing prevention lets a window come
  // forward only with it. The next `Window::focus` takes it. Main thread.
  void set_activation_token(std::string token) { activation_token_ = std::move(token); }
  const std::string& activation_token() const { return activation_token_; }
  std::string take_activation_token() { return std::exchange(activation_token_, {}); }

  Runtime& runtime() { return runtime_; }
  // Where the web view keeps its profile (cookies, site storage, the signed-in session).
  std::filesystem::path profile_dir() const { return profile_dir_impl(); }
  // Lets every initialised extension offer its page commands, in registration order.
  void offer_commands(CommandSink& sink);

 protected:
  explicit App(detail::AppParts parts);

  const detail::AppParts& parts() const { return parts_; }
  std::shared_ptr<Window> find_window(const Window* window) const;
  // Runs the queued tasks; the backend calls it on the main thread after `wake_impl`.
  void drain_posted();
  // Stops the runtime, drops queued tasks and destroys every window. The backend's destructor
  // calls it while the backend can still destroy its windows.
  void shut_down();

  // Runs the loop until `quit_loop_impl`; calls `ready` once from inside the loop.
  virtual void run_loop_impl(std::move_only_function<void()> ready) = 0;
  virtual void quit_loop_impl() = 0;
  // Any thread: arrange for `drain_posted` to run on the main thread soon.
  virtual void wake_impl() = 0;
  // Builds the window hidden, with `scripts` as its top-level document-start scripts.
  virtual Result<std::shared_ptr<Window>> create_window_impl(const WindowOptions& options,
                                                             std::vector<std::string> scripts) = 0;
  virtual std::filesystem::path profile_dir_impl() const = 0;

 private:
  friend class AppBuilder;
  friend class Window;

  [[nodiscard]] Result<void> init_extensions();
  void handle_window_event(Window& window, WindowEvent& event);
  bool manage_erased(const std::type_info& type, std::shared_ptr<void> value);
  void* find_state(const std::type_info& type) const;
  void close_queue();

  detail::AppParts parts_;
  std::thread::id main_thread_;
  std::size_t initialised_ = 0;
  bool ran_ = false;
  std::optional<Error> late_setup_error_;
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_status_{0};

  std::mutex queue_mutex_;
  std::deque<std::move_only_function<void()>> queue_;
  bool queue_closed_ = false;
  bool wake_pending_ = false;

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;

  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  std::string activation_token_;

  Runtime runtime_;  // last: its threads are joined before anything they may use goes away
};

template <class F>
auto App::run_on_main_thread(F&& f) -> Result<std::invoke_result_t<std::decay_t<F>&>> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  if (is_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      f();
      return {};
    } else {
      return f();
    }
  }
  // The completion answers the waiter even when the task is dropped without running.
  struct Completion {
    std::promise<Result<R>> promise;
    bool settled = false;
    ~Completion() {
      if (!settled) promise.set_value(fail("the event loop ended before the task could run"));
    }
  };
  auto completion = std::make_unique<Completion>();
  auto answer = completion->promise.get_future();
  post([completion = std::move(completion), fn = std::decay_t<F>(std::forward<F>(f))]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        completion->promise.set_value({});
      } else {
        completion->promise.set_value(fn());
      }
    } catch (const std::exception& e) {
      completion->promise.set_value(fail(e.what()));
    } catch (...) {
      completion->promise.set_value(fail("the main-thread task failed"));
    }
    completion->settled = true;
  });
  return answer.get();
}

}  // namespace zentik::shell
