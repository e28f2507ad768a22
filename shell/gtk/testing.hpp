// Hooks for the shell's own real-window tests. The program never calls them: it never relaxes
// TLS checking.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.hpp"
#include "shell/app.hpp"

namespace zentik::shell::gtk::testing {

// Makes the engine accept the certificate in PEM form `certificate_pem` from `host`.
[[nodiscard]] Result<void> trust_certificate(App& app, const std::string& certificate_pem,
                                             const std::string& host);

// How many unanswered private-scheme requests wait on the window's web view.
std::size_t parked_scheme_requests(Window& window);

// The title of the document the window's web view shows.
std::string page_title(Window& window);

// Top-level GTK windows that exist now, the engine's own included.
std::size_t toplevel_window_count();

}  // namespace zentik::shell::gtk::testing
