// The window-state store: the table of remembered window states, read once at start, applied to
// each new window, kept current while windows move and resize, and written back on request.
//
// Windows reach it through `StateWindow`, so the logic runs the same over the shell's windows
// (window_state_extension.hpp) and over a test's fake. Main thread, except that `save` and
// `table` may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "desktop/window_state_file.hpp"
#include "shell/geometry.hpp"

namespace zentik::desktop {

// What the store asks of a window. Sizes and positions are physical pixels: the client area's
// size, the outer frame's position.
class StateWindow {
 public:
  virtual ~StateWindow() = default;

  virtual std::string label() const = 0;
  // False where the window system places windows itself (Wayland): the position is then neither
  // applied nor recorded, and what the file holds for it is kept for the next session that can.
  virtual bool can_set_position() const = 0;

  [[nodiscard]] virtual Result<bool> is_maximized() const = 0;
  [[nodiscard]] virtual Result<bool> is_minimized() const = 0;
  [[nodiscard]] virtual Result<bool> is_fullscreen() const = 0;
  [[nodiscard]] virtual Result<bool> is_visible() const = 0;
  [[nodiscard]] virtual Result<bool> is_decorated() const = 0;
  [[nodiscard]] virtual Result<shell::PhysicalSize> inner_size() const = 0;
  [[nodiscard]] virtual Result<shell::PhysicalPosition> outer_position() const = 0;
  [[nodiscard]] virtual Result<std::vector<shell::Monitor>> monitors() const = 0;

  [[nodiscard]] virtual Result<void> set_decorations(bool decorated) = 0;
  [[nodiscard]] virtual Result<void> set_outer_position(shell::PhysicalPosition position) = 0;
  [[nodiscard]] virtual Result<void> set_inner_size(shell::PhysicalSize size) = 0;
  [[nodiscard]] virtual Result<void> maximize() = 0;
  [[nodiscard]] virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  [[nodiscard]] virtual Result<void> show() = 0;
  [[nodiscard]] virtual Result<void> focus() = 0;
};

// The open window with that label, or null.
using StateWindowLookup = std::function<std::shared_ptr<StateWindow>(std::string_view label)>;

// Whether the saved rectangle has at least one corner on the monitor (its full bounds, left and
// top edges inside, right and bottom edges outside).
[[nodiscard]] bool overlaps_monitor(const SavedWindowState& state, const shell::Monitor& monitor);

class WindowStateStore {
 public:
  // `file` is where the table lives, or why that is unknown: then `load` finds nothing and
  // `save` fails with that error.
  explicit WindowStateStore(Result<std::filesystem::path> file);

  WindowStateStore(const WindowStateStore&) = delete;
  WindowStateStore& operator=(const WindowStateStore&) = delete;

  const Result<std::filesystem::path>& file() const { return file_; }

  // Fills the table from the file. A missing, unreadable or malformed file, or a single record
  // that breaks the file's rules, leaves the table empty; nothing is reported and the file stays
  // as it is until the next save replaces it.
  void load();

  // Applies the window's record (when it has one that is not the default), or records the
  // window's current state as its record. Stops at the first failing window operation.
  [[nodiscard]] Result<void> restore(StateWindow& window, StateFlagMask mask);
  // For every new window: restores it with the remembered parts (a failure is ignored, the window
  // stays as far as it got), and gives the table a record for it.
  void window_created(StateWindow& window);

  // Window-event tracking. Moves and resizes made by a restore in progress are not recorded.
  void moved(StateWindow& window, shell::PhysicalPosition position, StateFlagMask mask);
  void resized(StateWindow& window, shell::PhysicalSize size, StateFlagMask mask);
  // Brings the record up to date from the window; the file is left alone.
  void close_requested(StateWindow& window, StateFlagMask mask);

  // Brings every record of an open window up to date from it, then replaces the file with the
  // whole table. Records of windows not open now are written as they are.
  [[nodiscard]] Result<void> save(StateFlagMask mask, const StateWindowLookup& open_window);

  // The page commands "save_window_state" and "restore_state". `flags` may hold any bits; those
  // outside the six flags are refused ("Invalid state flags bits: "), as is a label of no open
  // window ("Couldn't find window with label: ").
  [[nodiscard]] Result<void> save_window_state(std::uint32_t flags,
                                               const StateWindowLookup& open_window);
  [[nodiscard]] Result<void> restore_state(std::string_view label, std::uint32_t flags,
                                           const StateWindowLookup& open_window);

  [[nodiscard]] WindowStateTable table() const;

 private:
  Result<void> restore_locked(StateWindow& window, StateFlagMask mask);

  Result<std::filesystem::path> file_;
  mutable std::mutex table_mutex_;
  WindowStateTable table_;
  // Held for the whole of a restore, and taken before the table's mutex. The tracking only tests
  // it and never waits: the flag says "a restore is in progress" to every thread, the restoring
  // one included, which a try-lock of the mutex it holds could not do.
  std::mutex restore_mutex_;
  std::atomic<bool> restoring_{false};
  // Labels whose record's "x"/"y" hold a maximized window's corner and "prev_x"/"prev_y" its
  // normal place (under the table's mutex). A later move while still maximized (the system
  // reporting the maximize of a restore only once the guard is gone, or once more) then changes
  // the corner alone, and the normal place survives any number of maximized sessions.
  std::set<std::string, std::less<>> at_maximized_corner_;
};

}  // namespace zentik::desktop
