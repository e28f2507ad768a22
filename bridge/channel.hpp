// Channels: streams from the native side to a page. A page passes a channel to a command as the
// text "__CHANNEL__:<callback id>"; the command then sends any number of messages on it and
// ends it. Small messages travel inside the script that delivers them; larger ones wait in the
// channel data queue until the page fetches them with "plugin:__VELTO_CHANNEL__|fetch".
// Main thread only, like the rest of the bridge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bridge/answer.hpp"
#include "bridge/command.hpp"
#include "bridge/page.hpp"

namespace zentik::bridge {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
// Larger messages are fetched by the page rather than written into a script.
inline constexpr std::size_t kMaxInlineJsonBytes = 8191;
inline constexpr std::size_t kMaxInlineRawBytes = 1023;

// The callback id of a channel argument; fails with "invalid channel value `<value>`, expected a
// string in the `__CHANNEL__:ID` format".
[[nodiscard]] Result<std::uint32_t> parse_channel(const json::Value& value);

class ChannelDataQueue {
 public:
  // Keeps `data` under an id that no waiting entry has.
  [[nodiscard]] std::uint32_t push(Body data);
  // Removes and returns the entry.
  [[nodiscard]] std::optional<Body> take(std::uint32_t id);
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::uint32_t, Body> entries_;
  std::uint32_t next_id_ = 0;
};

// The fetch command: the entry named by the header "Velto-Channel-Id" ("missing channel id
// header" when absent or not a number; "data not found" when no such entry waits).
[[nodiscard]] Answer fetch_channel_data(ChannelDataQueue& queue, const Headers& headers);

// The script that delivers message number `index` on channel `channel`: inline when small,
// otherwise through the queue.
[[nodiscard]] std::string channel_message_script(std::uint32_t channel, std::uint32_t index,
                                                 Body message, ChannelDataQueue& queue);
[[nodiscard]] std::string channel_end_script(std::uint32_t channel, std::uint32_t index);

class Channel {
 public:
  Channel(std::uint32_t id, PageRef page, std::shared_ptr<ChannelDataQueue> queue);

  std::uint32_t id() const { return id_; }
  // Messages are numbered from 0 in the order they are sent; the end takes the next number.
  void send(Body message);
  void end();

 private:
  std::uint32_t id_;
  PageRef page_;
  std::shared_ptr<ChannelDataQueue> queue_;
  std::uint32_t next_index_ = 0;
};

}  // namespace zentik::bridge
