// The window-state file: one JSON object from window label to the remembered state of that
// window, and the bits that choose which parts of a state are read, applied and saved.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zentik::desktop {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

// Sizes and positions in physical pixels of the virtual screen.
struct SavedWindowState {
  std::uint32_t width = 0;   // client area
  std::uint32_t height = 0;  // client area
  std::int32_t x = 0;        // outer frame
  std::int32_t y = 0;
  // Where the window was before its latest recorded move: maximizing moves a window to the corner
  // of its monitor, and this keeps the normal position to return to.
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const SavedWindowState&, const SavedWindowState&) = default;
};

// A window about which nothing is known; a record equal to it counts as no record when restoring.
inline constexpr SavedWindowState kDefaultWindowState{};

enum class StateFlag : std::uint32_t {
  size = 1,          // "width", "height"
  position = 2,      // "x", "y", "prev_x", "prev_y"
  maximized = 4,     // "maximized"
  visible = 8,       // "visible"
  decorations = 16,  // "decorated"
  fullscreen = 32,   // "fullscreen"
};

// Which parts of the state are read from a window, applied to it and saved.
class StateFlagMask {
 public:
  static constexpr std::uint32_t kAllBits = 63;

  constexpr StateFlagMask() = default;
  constexpr StateFlagMask(std::initializer_list<StateFlag> flags) {
    for (StateFlag flag : flags) bits_ |= static_cast<std::uint32_t>(flag);
  }
  // Refuses bits outside the six flags: "Invalid state flags bits: <bits>".
  [[nodiscard]] static Result<StateFlagMask> from_bits(std::uint32_t bits);

  constexpr std::uint32_t bits() const { return bits_; }
  constexpr bool has(StateFlag flag) const {
    return (bits_ & static_cast<std::uint32_t>(flag)) != 0;
  }
  [[nodiscard]] constexpr StateFlagMask without(StateFlag flag) const {
    StateFlagMask mask = *this;
    mask.bits_ &= ~static_cast<std::uint32_t>(flag);
    return mask;
  }

  friend constexpr bool operator==(StateFlagMask, StateFlagMask) = default;

 private:
  std::uint32_t bits_ = 0;
};

// What this program remembers: never visibility or decorations, so those two fields keep what
// the file held.
inline constexpr StateFlagMask kRememberedState{StateFlag::size, StateFlag::position,
                                                StateFlag::maximized, StateFlag::fullscreen};
static_assert(kRememberedState.bits() == 39);

// Labels in no particular order (the file does not keep one).
using WindowStateTable = std::map<std::string, SavedWindowState, std::less<>>;

// Every record needs all ten keys, each once, with values that fit their types; keys are
// case-sensitive and unknown keys are ignored. Any breach refuses the whole text.
[[nodiscard]] Result<WindowStateTable> parse_window_state_file(std::string_view text);

// Two spaces per level, the ten keys in their fixed order, no trailing newline; "{}" when empty.
[[nodiscard]] std::string format_window_state_file(const WindowStateTable& table);

}  // namespace zentik::desktop
