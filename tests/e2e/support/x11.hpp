// What the tests read straight from the X server of their private desktop.
#pragma once

#include <string>

namespace zentik::e2e {

// The name of the pointer shape the X server shows now ("" for an unnamed one or no display).
[[nodiscard]] std::string pointer_shape();

// Whether some client (the window manager, during a move or resize) holds the pointer grabbed.
[[nodiscard]] bool pointer_grabbed();

// The X server's time now (the time of a property change it reports back); 0 without a display.
[[nodiscard]] unsigned long x_server_time();

}  // namespace zentik::e2e
