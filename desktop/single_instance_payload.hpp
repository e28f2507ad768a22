// What a second copy of the program tells the first: its working directory and its command line.
//
// The payload is UTF-8 without a terminator: the working directory, then for each command-line
// element in order, element 0 (the program) first, one 0x00 byte and the element. The tag names
// the form; an older form (kLegacyForwardTag) separates with "|" and ends at the first 0x00.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentik::desktop {

inline constexpr std::uint32_t kForwardTag = 1543;
// kForwardTag's form after the launch's activation token and one 0x00 byte (Linux only).
inline constexpr std::uint32_t kForwardWithTokenTag = 1601;
inline constexpr std::uint32_t kLegacyForwardTag = 1542;

struct ForwardedLaunch {
  std::string working_directory;
  std::vector<std::string> arguments;  // element 0, the program, first
  // The freedesktop activation token (Wayland's XDG_ACTIVATION_TOKEN) or startup-notification id
  // (X11's DESKTOP_STARTUP_ID) that the desktop gave the second copy's launch; empty when none.
  // The first copy's window comes forward with it, as the desktop's focus-stealing prevention
  // requires of a window the user asked for.
  std::string activation_token = {};

  friend bool operator==(const ForwardedLaunch&, const ForwardedLaunch&) = default;
};

// The kForwardTag payload. Text that is not UTF-8 has U+FFFD for each invalid sequence.
[[nodiscard]] std::string encode_launch_payload(std::string_view working_directory,
                                                std::span<const std::string> arguments);

// The kForwardWithTokenTag payload: `token`, 0x00, then the kForwardTag payload.
[[nodiscard]] std::string encode_launch_payload_with_token(std::string_view token,
                                                           std::string_view working_directory,
                                                           std::span<const std::string> arguments);

// Reads the forms every platform reads, kForwardTag and kLegacyForwardTag. Without any separator
// the whole text is the working directory and there are no elements. Any other tag, the Linux
// form's included, gives nothing: such a message is answered and ignored.
[[nodiscard]] std::optional<ForwardedLaunch> decode_launch_payload(std::uint32_t tag,
                                                                   std::string_view payload);

// Reads the kForwardWithTokenTag payload; nothing when no 0x00 ends the token.
[[nodiscard]] std::optional<ForwardedLaunch> decode_launch_payload_with_token(
    std::string_view payload);

// `text` with each maximal invalid UTF-8 subsequence replaced by U+FFFD, as the Encoding
// Standard's decoder reads it.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view text);

}  // namespace zentik::desktop
