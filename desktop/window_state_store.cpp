#include "desktop/window_state_store.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>

#include "desktop/window_state_platform.hpp"

namespace zentik::desktop {

namespace {

// The position means nothing where windows cannot place themselves.
StateFlagMask usable_mask(StateFlagMask mask, const StateWindow& window) {
  return window.can_set_position() ? mask : mask.without(StateFlag::position);
}

// Binary mode keeps the bytes as stored, with no newline translation. An empty file gives an empty
// string, not nullopt: inserting no characters sets a failure bit on `text`, while only `in` is
// checked.
std::optional<std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// The update step: the record from a live window. A failing query ends it; fields already
// changed stay changed.
Result<void> update_from(SavedWindowState& record, const StateWindow& window, StateFlagMask mask) {
  const bool size = mask.has(StateFlag::size);
  const bool position = mask.has(StateFlag::position);
  bool maximized = false;
  bool minimized = false;
  // Size and position need this answer even when the maximized flag is not selected, because it
  // decides below whether the geometry may be recorded. The record's own `maximized` field is
  // still written only when its flag is set.
  if (size || position || mask.has(StateFlag::maximized)) {
    auto queried = window.is_maximized();
    if (!queried) return std::unexpected(queried.error());
    maximized = *queried;
  }
  if (size || position) {
    auto queried = window.is_minimized();
    if (!queried) return std::unexpected(queried.error());
    minimized = *queried;
  }

  if (mask.has(StateFlag::maximized)) record.maximized = maximized;
  if (mask.has(StateFlag::fullscreen)) {
    auto queried = window.is_fullscreen();
    if (!queried) return std::unexpected(queried.error());
    record.fullscreen = *queried;
  }
  if (mask.has(StateFlag::decorations)) {
    auto queried = window.is_decorated();
    if (!queried) return std::unexpected(queried.error());
    record.decorated = *queried;
  }
  if (mask.has(StateFlag::visible)) {
    auto queried = window.is_visible();
    if (!queried) return std::unexpected(queried.error());
    record.visible = *queried;
  }
  // A maximized or minimized window's geometry is not the one to come back to.
  const bool normal = !maximized && !minimized;
  if (size && normal) {
    auto inner = window.inner_size();
    if (!inner) return std::unexpected(inner.error());
    // A width or height of 0 leaves both fields alone, so the last usable size survives: with
    // 800x600 on record, a reading of 0x600 changes nothing.
    if (inner->width > 0 && inner->height > 0) {
      record.width = inner->width;
      record.height = inner->height;
    }
  }
  if (position && normal) {
    auto outer = window.outer_position();
    if (!outer) return std::unexpected(outer.error());
    record.x = outer->x;
    record.y = outer->y;
  }
  return {};
}

// A record for a window the table knows nothing about: the default, with the window's current
// state in the parts the mask selects.
Result<SavedWindowState> current_state(const StateWindow& window, StateFlagMask mask) {
  // Parts outside the mask keep their default values, and so do `prev_x` and `prev_y`, which are
  // not read from the window here.
  SavedWindowState record = kDefaultWindowState;
  if (mask.has(StateFlag::size)) {
    auto inner = window.inner_size();
    if (!inner) return std::unexpected(inner.error());
    record.width = inner->width;
    record.height = inner->height;
  }
  if (mask.has(StateFlag::position)) {
    auto outer = window.outer_position();
    if (!outer) return std::unexpected(outer.error());
    record.x = outer->x;
    record.y = outer->y;
  }
  // Pairs each flag with the record field it fills and the window query that answers it, so one
  // loop serves all four. The pointers refer to the local `record`, so the table must not outlive
  // it.
  struct Query {
    StateFlag flag;
    bool* field;
    Result<bool> (StateWindow::*read)() const;
  };
  const Query queries[] = {
      {StateFlag::maximized, &record.maximized, &StateWindow::is_maximized},
      {StateFlag::visible, &record.visible, &StateWindow::is_visible},
      {StateFlag::decorations, &record.decorated, &StateWindow::is_decorated},
      {StateFlag::fullscreen, &record.fullscreen, &StateWindow::is_fullscreen},
  };
  for (const Query& query : queries) {
    if (!mask.has(query.flag)) continue;
    auto value = (window.*query.read)();
    if (!value) return std::unexpected(value.error());
    *query.field = *value;
  }
  return record;
}

Result<void> show_and_focus(StateWindow& window) {
  if (auto shown = window.show(); !shown) return shown;
  return window.focus();
}

}  // namespace

bool overlaps_monitor(const SavedWindowState& state, const shell::Monitor& monitor) {
  // In 64 bits, where no sum of two 32-bit values can overflow: 32-bit sums would wrap a
  // rectangle near the edge of the coordinate range onto the opposite side of the screen and
  // place the window where nobody can see it.
  const std::int64_t left = monitor.position.x;
  const std::int64_t top = monitor.position.y;
  const std::int64_t right = left + monitor.size.width;
  const std::int64_t bottom = top + monitor.size.height;
  const std::int64_t x0 = state.x;
  const std::int64_t y0 = state.y;
  const std::int64_t x1 = x0 + state.width;
  const std::int64_t y1 = y0 + state.height;
  // Half-open on both axes, so neighbouring monitors don't both claim their shared edge: with one
  // spanning x 0 to 1920 and the next starting at 1920, a corner at x = 1920 belongs to the second
  // only.
  const auto inside = [&](std::int64_t x, std::int64_t y) {
    return left <= x && x < right && top <= y && y < bottom;
  };
  // One corner is enough. On a 1920x1080 monitor at (0, 0), a window at (-100, 50) sized 800x600
  // has its left corners outside, but its top right corner (700, 50) is inside.
  return inside(x0, y0) || inside(x1, y0) || inside(x0, y1) || inside(x1, y1);
}

WindowStateStore::WindowStateStore(Result<std::filesystem::path> file) : file_(std::move(file)) {}

void WindowStateStore::load() {
  WindowStateTable loaded;
  if (file_) {
    if (auto text = read_text(*file_)) {
      if (auto parsed = parse_window_state_file(*text)) loaded = std::move(*parsed);
    }
  }
  std::lock_guard lock(table_mutex_);
  table_ = std::move(loaded);
  at_maximized_corner_.clear();
}

Result<void> WindowStateStore::restore(StateWindow& window, StateFlagMask mask) {
  std::lock_guard guard(restore_mutex_);
  // Clears the flag on every way out, early error returns included; a flag left set would stop all
  // later moves and resizes from being recorded. It is set under `restore_mutex_`, so one restore
  // cannot clear it while another is running.
  struct Restoring {
    std::atomic<bool>& flag;
    explicit Restoring(std::atomic<bool>& f) : flag(f) { flag = true; }
    Restoring(const Restoring&) = delete;
    Restoring& operator=(const Restoring&) = delete;
    ~Restoring() { flag = false; }
  } restoring(restoring_);
  // Held through all the window calls below. A move or resize event delivered on this same thread
  // meanwhile must return on `restoring_` before locking, since a std::mutex cannot be locked
  // twice by one thread.
  std::lock_guard lock(table_mutex_);
  return restore_locked(window, usable_mask(mask, window));
}

Result<void> WindowStateStore::restore_locked(StateWindow& window, StateFlagMask mask) {
  const std::string label = window.label();
  auto found = table_.find(label);
  if (found == table_.end() || found->second == kDefaultWindowState) {
    auto record = current_state(window, mask);
    if (!record) return std::unexpected(record.error());
    if (record->maximized) at_maximized_corner_.insert(label);
    table_.insert_or_assign(label, *record);
    if (mask.has(StateFlag::visible)) return show_and_focus(window);
    return {};
  }

  const SavedWindowState saved = found->second;
  if (saved.maximized) at_maximized_corner_.insert(label);
  if (mask.has(StateFlag::decorations)) {
    if (auto done = window.set_decorations(saved.decorated); !done) return done;
  }
  if (mask.has(StateFlag::position)) {
    auto monitors = window.monitors();
    if (!monitors) return std::unexpected(monitors.error());
    // A maximized window goes back to where it was before maximizing, so that unmaximizing it
    // later returns it there.
    const shell::PhysicalPosition target = saved.maximized
                                               ? shell::PhysicalPosition{saved.prev_x, saved.prev_y}
                                               : shell::PhysicalPosition{saved.x, saved.y};
    for (const auto& monitor : *monitors) {
      if (!overlaps_monitor(saved, monitor)) continue;
      if (auto done = window.set_outer_position(target); !done) return done;
    }
  }
  if (mask.has(StateFlag::size)) {
    if (auto done = window.set_inner_size({saved.width, saved.height}); !done) return done;
  }
  if (mask.has(StateFlag::maximized) && saved.maximized) {
    if (auto done = window.maximize(); !done) return done;
  }
  if (mask.has(StateFlag::fullscreen)) {
    if (auto done = window.set_fullscreen(saved.fullscreen); !done) return done;
  }
  if (mask.has(StateFlag::visible) && saved.visible) return show_and_focus(window);
  return {};
}

void WindowStateStore::window_created(StateWindow& window) {
  (void)restore(window, kRememberedState);
  // `restore` has released the lock by now, so taking it again is fine. The insertion does nothing
  // if a record exists; it matters when `restore` failed before it could store one.
  std::lock_guard lock(table_mutex_);
  table_.try_emplace(window.label(), kDefaultWindowState);
}

void WindowStateStore::moved(StateWindow& window, shell::PhysicalPosition position,
                             StateFlagMask mask) {
  if (!usable_mask(mask, window).has(StateFlag::position) || restoring_) return;
  if (window.is_minimized().value_or(false)) return;
  const bool maximized = window.is_maximized().value_or(false);
  const std::string label = window.label();
  std::lock_guard lock(table_mutex_);
  SavedWindowState& record = table_.try_emplace(label, kDefaultWindowState).first->second;
  // The move into the maximized corner is recorded: it is what keeps the normal position in
  // prev_x/prev_y. Moves while already there are not a normal position to keep.
  const bool from_corner = at_maximized_corner_.contains(label);
  if (!(maximized && from_corner)) {
    record.prev_x = record.x;
    record.prev_y = record.y;
  }
  record.x = position.x;
  record.y = position.y;
  if (maximized) {
    at_maximized_corner_.insert(label);
  } else if (from_corner) {
    at_maximized_corner_.erase(label);
  }
}

void WindowStateStore::resized(StateWindow& window, shell::PhysicalSize size, StateFlagMask mask) {
  if (!mask.has(StateFlag::size) || restoring_) return;
  // The recorded size stays the normal one while the window is maximized or minimized. A query
  // that fails counts as "no", so the resize is then recorded.
  if (window.is_maximized().value_or(false) || window.is_minimized().value_or(false)) return;
  std::lock_guard lock(table_mutex_);
  SavedWindowState& record = table_.try_emplace(window.label(), kDefaultWindowState).first->second;
  record.width = size.width;
  record.height = size.height;
}

void WindowStateStore::close_requested(StateWindow& window, StateFlagMask mask) {
  std::lock_guard lock(table_mutex_);
  SavedWindowState& record = table_.try_emplace(window.label(), kDefaultWindowState).first->second;
  (void)update_from(record, window, usable_mask(mask, window));
}

Result<void> WindowStateStore::save(StateFlagMask mask, const StateWindowLookup& open_window) {
  // Checked first, so without a path no window is queried and no record changes.
  if (!file_) return std::unexpected(file_.error());
  std::lock_guard lock(table_mutex_);
  for (auto& [label, record] : table_) {
    // An empty lookup would throw if called, so it is treated as finding no window. The lookup
    // runs with the table locked and must not call back into the store's locking methods.
    const auto window = open_window ? open_window(label) : nullptr;
    if (!window) continue;
    // A failing window ends the save before the file is touched; records refreshed earlier in the
    // loop keep their new values in memory.
    if (auto updated = update_from(record, *window, usable_mask(mask, *window)); !updated) {
      return updated;
    }
  }
  return detail::replace_file(*file_, format_window_state_file(table_));
}

Result<void> WindowStateStore::save_window_state(std::uint32_t flags,
                                                 const StateWindowLookup& open_window) {
  auto mask = StateFlagMask::from_bits(flags);
  if (!mask) return std::unexpected(mask.error());
  return save(*mask, open_window);
}

Result<void> WindowStateStore::restore_state(std::string_view label, std::uint32_t flags,
                                             const StateWindowLookup& open_window) {
  auto mask = StateFlagMask::from_bits(flags);
  if (!mask) return std::unexpected(mask.error());
  // The shared pointer keeps the window alive until `restore` returns.
  const auto window = open_window ? open_window(label) : nullptr;
  if (!window) return fail("Couldn't find window with label: " + std::string(label));
  return restore(*window, *mask);
}

WindowStateTable WindowStateStore::table() const {
  // The copy is made under the lock, so the caller gets a snapshot that later events don't alter.
  std::lock_guard lock(table_mutex_);
  return table_;
}

}  // namespace zentik::desktop
