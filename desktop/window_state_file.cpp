/*
 * Converts the table of window states to and from JSON text, and checks raw flag bits before they
 * become a mask. Reading goes through read_json for each record, while writing builds the ordered
 * value by hand, so a changed field or key has to be changed in both.
 */
#include "desktop/window_state_file.hpp"

#include "base/json.hpp"

namespace zentik::desktop {

Result<StateFlagMask> StateFlagMask::from_bits(std::uint32_t bits) {
  // With kAllBits at 63, 64 is refused, while 0 passes and gives an empty mask.
  if ((bits & ~kAllBits) != 0) return fail("Invalid state flags bits: " + std::to_string(bits));
  StateFlagMask mask;
  mask.bits_ = bits;
  return mask;
}

// Found by the JSON reader through argument-dependent lookup.
Result<void> read_json(json::Node node, SavedWindowState& out) {
  json::Fields fields(node);
  fields.required("width", out.width);
  fields.required("height", out.height);
  fields.required("x", out.x);
  fields.required("y", out.y);
  fields.required("prev_x", out.prev_x);
  fields.required("prev_y", out.prev_y);
  fields.required("maximized", out.maximized);
  fields.required("visible", out.visible);
  fields.required("decorated", out.decorated);
  fields.required("fullscreen", out.fullscreen);
  // The results of the single reads are not looked at above; this is the one that decides whether
  // the record is accepted.
  return fields.finish();
}

namespace {

// Ordered, because the file lists the keys in this order.
json::OrderedValue to_json(const SavedWindowState& state) {
  return {{"width", state.width},
          {"height", state.height},
          {"x", state.x},
          {"y", state.y},
          {"prev_x", state.prev_x},
          {"prev_y", state.prev_y},
          {"maximized", state.maximized},
          {"visible", state.visible},
          {"decorated", state.decorated},
          {"fullscreen", state.fullscreen}};
}

}  // namespace

Result<WindowStateTable> parse_window_state_file(std::string_view text) {
  return json::parse_as<WindowStateTable>(text);
}

std::string format_window_state_file(const WindowStateTable& table) {
  // Made an object from the start, so an empty table still gives "{}".
  json::OrderedValue file = json::OrderedValue::object();
  // The map is walked in label order, so equal tables give equal text.
  for (const auto& [label, state] : table) file[label] = to_json(state);
  return json::to_pretty_string(file);
}

}  // namespace zentik::desktop
