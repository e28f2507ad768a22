/*
 * Drives the application from building to exit: the builder gathers hooks and extensions, checks
 * them and makes the platform's app, whose loop then runs until something quits it. Work from
 * other threads reaches the main thread through a mutex-guarded queue that wakes the backend and
 * is drained there. Windows are kept by label and touched on the main thread without a lock, while
 * stored state has a mutex of its own. Extensions take part only once their init has succeeded,
 * and the count of those bounds each later loop over them.
 */
#include "shell/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "base/log.hpp"
#include "shell/app_builder.hpp"
#include "shell/detail/guard.hpp"

namespace zentik::shell {

namespace detail {

// `state<T>()` returns a reference and so cannot report a missing value; the process ends here
// instead.
void missing_state(const char* type_name) {
  log::write_line(std::string("application state of type ") + type_name + " was never managed");
  std::abort();
}

}  // namespace detail

// The constructing thread becomes the main thread, so `build` and `run` have to be called on the
// same one.
App::App(detail::AppParts parts)
    : parts_(std::move(parts)), main_thread_(std::this_thread::get_id()) {}

// The `runtime_` threads are joined after this body. With the queue closed, a late `post` from one
// returns before `wake_impl`, whose backend override is already gone.
App::~App() {
  close_queue();
}

Result<void> App::init_extensions() {
  for (auto& extension : parts_.extensions) {
    auto result = detail::guard_result("extension init", [&] { return extension->init(*this); });
    if (!result) return fail(std::string(extension->name()) + ": " + result.error().message);
    // Counted only after success, so the initialised extensions are always a prefix of the list.
    // If the second of three calls `exit`, the count stops at 2 and the third gets neither init
    // nor `on_exit`.
    ++initialised_;
    if (exit_requested_) break;
  }
  return {};
}

Result<int> App::run() {
  if (!is_main_thread()) return fail("the event loop must run on the main thread");
  if (ran_) return fail("the event loop has already run");
  ran_ = true;

  std::optional<Error> setup_error;
  // An `exit` before `run` skips the loop and the setup hook, but the shutdown below still
  // happens.
  if (!exit_requested_) {
    run_loop_impl([this, &setup_error] {
      if (exit_requested_ || !parts_.setup) return;
      auto result = detail::guard_result("setup hook", [&] { return parts_.setup(*this); });
      if (!result) {
        setup_error = result.error();
        quit_loop_impl();
      }
    });
  }

  runtime_.request_stop();
  // Closing the queue destroys the waiting tasks, which answers threads blocked in
  // `run_on_main_thread` with an error. It comes before `on_exit`, so whatever an extension posts
  // there is dropped.
  close_queue();
  for (std::size_t i = 0; i < initialised_; ++i) {
    detail::guard("extension exit", [&] { parts_.extensions[i]->on_exit(*this); });
  }
  // The hook's own error wins over one from `fail_setup`.
  if (!setup_error) setup_error = std::exchange(late_setup_error_, std::nullopt);
  if (setup_error) return fail("Failed to setup app: " + setup_error->message);
  return exit_status_.load();
}

void App::exit(int status) {
  exit_status_ = status;
  exit_requested_ = true;
  // Quitting goes through the queue because `exit` may be called on any thread. The status is
  // stored before the flag, so whoever sees the flag finds the status set.
  post([this] { quit_loop_impl(); });
}

void App::fail_setup(Error error) {
  // The first error is kept; later ones are ignored.
  if (late_setup_error_) return;
  late_setup_error_ = std::move(error);
  exit_requested_ = true;
  quit_loop_impl();
}

void App::post(std::move_only_function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_closed_) return;  // `task` is dropped here, outside the lock
    queue_.push_back(std::move(task));
    // Only the first post since the last drain wakes the loop: three quick posts give one
    // `wake_impl` and one drain that runs all three.
    wake = !std::exchange(wake_pending_, true);
  }
  if (wake) wake_impl();
}

void App::drain_posted() {
  std::deque<std::move_only_function<void()>> tasks;
  {
    std::lock_guard lock(queue_mutex_);
    // Tasks run from a local queue with the mutex released, so they may post again. Clearing the
    // flag under the same lock makes such a post cause a fresh wake.
    tasks.swap(queue_);
    wake_pending_ = false;
  }
  for (auto& task : tasks) detail::guard("main-thread task", [&] { task(); });
}

void App::close_queue() {
  // Declared before the lock, so it is destroyed after the unlock: a task's destructor can run
  // foreign code, which may call `post` and would deadlock on the mutex.
  std::deque<std::move_only_function<void()>> dropped;
  std::lock_guard lock(queue_mutex_);
  queue_closed_ = true;
  dropped.swap(queue_);
}

void App::shut_down() {
  runtime_.request_stop();
  close_queue();
  // Emptying the map first means a `Destroyed` event raised during this loop finds nothing to
  // erase and cannot invalidate the iteration.
  auto windows = std::exchange(windows_, {});
  for (auto& [label, window] : windows) {
    // Others may still share the window, so it must not keep a pointer to an app that is going
    // away.
    window->app_ = nullptr;
    if (!window->is_destroyed()) (void)window->destroy_impl();
  }
}

bool App::manage_erased(const std::type_info& type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mutex_);
  return state_.try_emplace(std::type_index(type), std::move(value)).second;
}

void* App::find_state(const std::type_info& type) const {
  // The lock covers the lookup, not the value: state used from several threads needs its own
  // synchronisation.
  std::lock_guard lock(state_mutex_);
  auto found = state_.find(std::type_index(type));
  return found == state_.end() ? nullptr : found->second.get();
}

Result<std::shared_ptr<Window>> App::create_window(WindowOptions options) {
  if (!is_main_thread()) return fail("windows are created on the main thread");
  if (options.label.empty()) return fail("a window needs a label");
  if (windows_.contains(options.label)) {
    return fail("a window labelled `" + options.label + "` already exists");
  }

  // Order matters: the page bridge's scripts, then the extensions' in registration order, then the
  // window's own.
  std::vector<std::string> scripts;
  if (parts_.page_scripts) {
    detail::guard("page scripts", [&] { scripts = parts_.page_scripts(options.label); });
  }
  for (std::size_t i = 0; i < initialised_; ++i) {
    for (auto& script : parts_.extensions[i]->page_scripts()) scripts.push_back(std::move(script));
  }
  for (auto& script : options.init_scripts) scripts.push_back(script);

  auto created = create_window_impl(options, std::move(scripts));
  if (!created) return created;
  std::shared_ptr<Window> window = *created;
  window->app_ = this;
  // Registered before the hooks run, so an extension can already find the window by label.
  windows_.emplace(options.label, window);

  for (std::size_t i = 0; i < initialised_; ++i) {
    detail::guard("extension window hook",
                  [&] { parts_.extensions[i]->on_window_created(*window); });
  }
  // A hook may have destroyed the window; the local `shared_ptr` keeps the object valid even if
  // the map has let it go.
  if (options.visible && !window->is_destroyed()) {
    if (auto shown = window->show(); !shown) return std::unexpected(shown.error());
  }
  return window;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  // A snapshot, so the caller can close windows while iterating over it.
  std::vector<std::shared_ptr<Window>> all;
  all.reserve(windows_.size());
  for (const auto& [label, window] : windows_) all.push_back(window);
  return all;
}

std::shared_ptr<Window> App::get_window(std::string_view label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

// Turns a raw pointer into an owning one by comparing addresses; the argument is never
// dereferenced.
std::shared_ptr<Window> App::find_window(const Window* window) const {
  for (const auto& [label, candidate] : windows_) {
    if (candidate.get() == window) return candidate;
  }
  return nullptr;
}

void App::offer_commands(CommandSink& sink) {
  for (std::size_t i = 0; i < initialised_; ++i) {
    detail::guard("extension commands", [&] { parts_.extensions[i]->offer_commands(sink); });
  }
}

void App::handle_window_event(Window& window, WindowEvent& event) {
  if (parts_.window_event_rule) {
    detail::guard("window-event rule", [&] { parts_.window_event_rule(window, event); });
  }
  if (std::holds_alternative<Destroyed>(event)) {
    auto found = windows_.find(window.label());
    // The identity check keeps an old window's event from removing a newer one with the same
    // label. Erasing may drop the last reference, so the caller must hold one if it uses `window`
    // afterwards.
    if (found != windows_.end() && found->second.get() == &window) windows_.erase(found);
  }
}

// --- builder ---

AppBuilder& AppBuilder::extension(std::unique_ptr<Extension> extension) {
  parts_.extensions.push_back(std::move(extension));
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  parts_.setup = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::on_download_finished(DownloadHandler handler) {
  parts_.download_finished = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventRule rule) {
  parts_.window_event_rule = std::move(rule);
  return *this;
}

AppBuilder& AppBuilder::register_scheme(std::string scheme, SchemeHandler handler) {
  // Names are not checked here; `build` reports bad or repeated ones.
  parts_.schemes.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}

AppBuilder& AppBuilder::on_page_message(MessageHandler handler) {
  parts_.message_handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::page_scripts(PageScriptsProvider provider) {
  parts_.page_scripts = std::move(provider);
  return *this;
}

namespace {

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), kept to lower case like the engine.
bool valid_scheme_name(std::string_view scheme) {
  if (scheme.empty() || scheme.front() < 'a' || scheme.front() > 'z') return false;
  for (char c : scheme) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Callable only on an rvalue, since it moves the collected parts into the app and leaves the
// builder spent.
Result<std::unique_ptr<App>> AppBuilder::build(AppConfig config) && {
  if (config.identifier.empty()) return fail("the application needs an identifier");
  for (std::size_t i = 0; i < parts_.schemes.size(); ++i) {
    const auto& scheme = parts_.schemes[i].first;
    if (!valid_scheme_name(scheme)) return fail("invalid scheme name `" + scheme + "`");
    // Compares with earlier entries only, which covers each pair once: for `a`, `b`, `a` the clash
    // shows at i = 2, j = 0.
    for (std::size_t j = 0; j < i; ++j) {
      if (parts_.schemes[j].first == scheme) {
        return fail("scheme `" + scheme + "` is registered twice");
      }
    }
  }
  parts_.config = std::move(config);
  auto app = detail::make_platform_app(std::move(parts_));
  if (!app) return app;
  // Runs after the platform app exists because each extension's init receives it; on failure the
  // app is destroyed on return.
  if (auto initialised = (*app)->init_extensions(); !initialised) {
    return std::unexpected(initialised.error());
  }
  return app;
}

}  // namespace zentik::shell
