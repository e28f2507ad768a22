// Pieces of the Linux single-instance transport that tests reach directly.
#pragma once

#include <sys/types.h>

namespace zentik::desktop::detail {

// Whether the process at the other end of the connected Unix socket runs as `uid`. The first
// copy answers only such peers, so no other account can push a link into its window; a second
// copy sends only to such a peer, so no other account can read what it forwards.
[[nodiscard]] bool peer_has_uid(int socket, uid_t uid);

}  // namespace zentik::desktop::detail
