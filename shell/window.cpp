/*
 * Puts one gate in front of a platform window: a public operation passes usable() and then runs
 * the backend's _impl method. Events flow the other way: the backend calls dispatch(), which runs
 * the listeners in the order they were added and then the application. close() joins the two
 * paths, sending CloseRequested through dispatch() and calling destroy_impl() unless the close was
 * prevented. A Destroyed event sets the flag that makes usable() refuse later calls.
 */
#include "shell/window.hpp"

#include "shell/app.hpp"
#include "shell/detail/guard.hpp"

namespace zentik::shell {

// The constructing thread becomes the owner that usable() compares against.
Window::Window(std::string label) : label_(std::move(label)), owner_(std::this_thread::get_id()) {}

Window::~Window() = default;

void Window::on_event(Listener listener) {
  listeners_.push_back(std::move(listener));
}

// The thread is checked first, so destroyed_, a plain bool, is read here on the owning thread
// only.
Result<void> Window::usable() const {
  if (std::this_thread::get_id() != owner_) {
    return fail("window `" + label_ + "` can only be used on the main thread");
  }
  if (destroyed_) return fail("window `" + label_ + "` is destroyed");
  return {};
}

void Window::dispatch(WindowEvent& event) {
  // Set before the listeners run, so one that calls an operation while handling Destroyed gets an
  // error instead of reaching the backend.
  if (std::holds_alternative<Destroyed>(event)) destroyed_ = true;
  // A listener may add listeners; iterate over the ones present when the event arrived.
  const std::size_t count = listeners_.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Copied because a listener that calls on_event() may reallocate the vector, which would
    // destroy the function while it runs.
    auto listener = listeners_[i];
    detail::guard("window listener", [&] { listener(*this, event); });
  }
  if (app_ != nullptr) app_->handle_window_event(*this, event);
}

Result<void> Window::close() {
  if (auto ok = usable(); !ok) return ok;
  WindowEvent event = CloseRequested{};
  dispatch(event);
  // A listener may have destroyed the window while handling the request, and then destroy_impl()
  // must not run again.
  if (std::get<CloseRequested>(event).close_prevented() || destroyed_) return {};
  return destroy_impl();
}

// Each public operation checks once, then hands over to the backend.
#define ZENTIK_WINDOW_FORWARD(result, name, params, args, qualifier) \
  result Window::name params qualifier {                             \
    if (auto ok = usable(); !ok) return std::unexpected(ok.error()); \
    return name##_impl args;                                         \
  }

ZENTIK_WINDOW_FORWARD(Result<void>, show, (), (), )
ZENTIK_WINDOW_FORWARD(Result<void>, hide, (), (), )
ZENTIK_WINDOW_FORWARD(Result<void>, unminimize, (), (), )
ZENTIK_WINDOW_FORWARD(Result<void>, focus, (), (), )
ZENTIK_WINDOW_FORWARD(Result<void>, minimize, (), (), )
ZENTIK_WINDOW_FORWARD(Result<void>, maximize, (), (), )
ZENTIK_WINDOW_FORWARD(Result<void>, unmaximize, (), (), )
ZENTIK_WINDOW_FORWARD(Result<void>, set_fullscreen, (bool fullscreen), (fullscreen), )
ZENTIK_WINDOW_FORWARD(Result<void>, set_decorations, (bool decorations), (decorations), )
ZENTIK_WINDOW_FORWARD(Result<void>, set_outer_position, (PhysicalPosition position), (position), )
ZENTIK_WINDOW_FORWARD(Result<void>, set_inner_size, (PhysicalSize size), (size), )
ZENTIK_WINDOW_FORWARD(Result<void>, begin_move_drag, (), (), )
ZENTIK_WINDOW_FORWARD(Result<void>, navigate, (std::string_view url), (url), )
ZENTIK_WINDOW_FORWARD(Result<void>, eval, (std::string_view script), (script), )
ZENTIK_WINDOW_FORWARD(Result<void>, destroy, (), (), )
ZENTIK_WINDOW_FORWARD(Result<bool>, is_fullscreen, (), (), const)
ZENTIK_WINDOW_FORWARD(Result<bool>, is_maximized, (), (), const)
ZENTIK_WINDOW_FORWARD(Result<bool>, is_minimized, (), (), const)
ZENTIK_WINDOW_FORWARD(Result<bool>, is_visible, (), (), const)
ZENTIK_WINDOW_FORWARD(Result<bool>, is_focused, (), (), const)
ZENTIK_WINDOW_FORWARD(Result<bool>, is_decorated, (), (), const)
ZENTIK_WINDOW_FORWARD(Result<bool>, is_resizable, (), (), const)
ZENTIK_WINDOW_FORWARD(Result<PhysicalPosition>, outer_position, (), (), const)
ZENTIK_WINDOW_FORWARD(Result<PhysicalSize>, inner_size, (), (), const)
ZENTIK_WINDOW_FORWARD(Result<double>, scale_factor, (), (), const)
ZENTIK_WINDOW_FORWARD(Result<std::vector<Monitor>>, monitors, (), (), const)
ZENTIK_WINDOW_FORWARD(Result<std::string>, url, (), (), const)

#undef ZENTIK_WINDOW_FORWARD

}  // namespace zentik::shell
