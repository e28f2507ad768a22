/*
 * Turns a launch into one byte string and back, repairing text to valid UTF-8 in both directions.
 * Encoding repairs each field and then joins them with 0x00; decoding repairs the whole payload
 * and then splits it. The token form wraps the plain one: its functions handle the leading token
 * and leave the rest to the plain pair. No state is kept between calls.
 */
#include "desktop/single_instance_payload.hpp"

#include <iterator>

namespace zentik::desktop {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of `text`, or of its maximal invalid
// prefix as a negative number (never 0 for non-empty text).
int sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  int needed = 0;
  // These bounds narrow only the second byte, where overlong forms, surrogates and too large
  // values show; the loop widens them again for later bytes.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;  // no overlong forms
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;  // no overlong forms
    if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i <= needed; ++i) {
    // The i bytes before this position form the bad prefix, and the byte that broke it is read
    // afresh: E2 82 41 gives -2, then 41 stands as "A".
    if (static_cast<std::size_t>(i) >= text.size()) return -i;
    const unsigned char next = byte(static_cast<std::size_t>(i));
    if (next < lower || next > upper) return -i;
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

// Never returns an empty vector: empty text gives one empty piece, and "a||b" split at "|" gives
// "a", "" and "b".
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    const auto end = text.find(separator);
    pieces.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  // Only a first guess: one stray byte becomes three, so the result can outgrow the input.
  out.reserve(text.size());
  while (!text.empty()) {
    const int length = sequence_length(text);
    if (length > 0) {
      out.append(text.substr(0, static_cast<std::size_t>(length)));
      text.remove_prefix(static_cast<std::size_t>(length));
    } else {
      out.append(kReplacement);
      text.remove_prefix(static_cast<std::size_t>(-length));
    }
  }
  return out;
}

std::string encode_launch_payload(std::string_view working_directory,
                                  std::span<const std::string> arguments) {
  std::string payload = replace_invalid_utf8(working_directory);
  for (const auto& argument : arguments) {
    payload.push_back('\0');
    payload += replace_invalid_utf8(argument);
  }
  return payload;
}

std::string encode_launch_payload_with_token(std::string_view token,
                                             std::string_view working_directory,
                                             std::span<const std::string> arguments) {
  // The decoder ends the token at the first 0x00, so one inside it would push its tail into the
  // working directory.
  std::string payload = replace_invalid_utf8(token.substr(0, token.find('\0')));
  payload.push_back('\0');
  payload += encode_launch_payload(working_directory, arguments);
  return payload;
}

std::optional<ForwardedLaunch> decode_launch_payload_with_token(std::string_view payload) {
  const auto end = payload.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  auto launch = decode_launch_payload(kForwardTag, payload.substr(end + 1));
  if (launch) launch->activation_token = replace_invalid_utf8(payload.substr(0, end));
  return launch;
}

std::optional<ForwardedLaunch> decode_launch_payload(std::uint32_t tag, std::string_view payload) {
  char separator = '\0';
  if (tag == kLegacyForwardTag) {
    payload = payload.substr(0, payload.find('\0'));
    separator = '|';
  } else if (tag != kForwardTag) {
    return std::nullopt;
  }
  // Repairing first cannot swallow a separator: both are ASCII, which ends a broken sequence
  // without joining it.
  auto pieces = split(replace_invalid_utf8(payload), separator);
  ForwardedLaunch launch;
  launch.working_directory = std::move(pieces.front());
  launch.arguments.assign(std::make_move_iterator(pieces.begin() + 1),
                          std::make_move_iterator(pieces.end()));
  return launch;
}

}  // namespace zentik::desktop
