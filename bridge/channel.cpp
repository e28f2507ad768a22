/*
 * Delivers a stream of numbered messages to a page by running scripts in it. A small message is
 * written into its script; a large one is put in the shared queue, and the script makes the page
 * fetch it by id through fetch_channel_data, which removes it. Channel supplies the numbering, so
 * messages and the end mark of one stream must go through the same object.
 */
#include "bridge/channel.hpp"

#include <charconv>
#include <utility>

#include "bridge/acl.hpp"

namespace zentik::bridge {

namespace {

// The whole text must be one number: "12" gives 12, while "", "+1", "12x" and the overflowing
// "4294967296" give nullopt.
std::optional<std::uint32_t> parse_decimal(std::string_view text) {
  std::uint32_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string run_callback(std::uint32_t channel, std::string_view value) {
  return "window.__VELTO_INTERNALS__.runCallback(" + std::to_string(channel) + ", " +
         std::string(value) + ")";
}

}  // namespace

Result<std::uint32_t> parse_channel(const json::Value& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.starts_with(kChannelPrefix)) {
      // A right prefix with a bad number falls through to the same failure as a value of the wrong
      // type.
      if (auto id = parse_decimal(std::string_view(text).substr(kChannelPrefix.size()))) return *id;
    }
  }
  const std::string shown =
      value.is_string() ? value.get<std::string>() : json::to_compact_string(value);
  return fail("invalid channel value `" + shown + "`, expected a string in the `" +
              std::string(kChannelPrefix) + "ID` format");
}

// The counter wraps to 0 after its largest value, so ids still waiting are skipped: with 0 and 1
// taken, the next is 2.
std::uint32_t ChannelDataQueue::push(Body data) {
  while (entries_.contains(next_id_)) ++next_id_;
  const std::uint32_t id = next_id_++;
  entries_.emplace(id, std::move(data));
  return id;
}

std::optional<Body> ChannelDataQueue::take(std::uint32_t id) {
  // Extracting the node lets the body be moved out, and a second take of the same id finds
  // nothing.
  auto node = entries_.extract(id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

Answer fetch_channel_data(ChannelDataQueue& queue, const Headers& headers) {
  auto header = headers.find("velto-channel-id");
  if (header == headers.end()) return fail("missing channel id header");
  auto id = parse_decimal(header->second);
  if (!id) return fail("missing channel id header");
  auto data = queue.take(*id);
  if (!data) return fail("data not found");
  return *std::move(data);
}

std::string channel_message_script(std::uint32_t channel, std::uint32_t index, Body message,
                                   ChannelDataQueue& queue) {
  const std::string at = ", index: " + std::to_string(index) + " }";
  if (const auto* bytes = std::get_if<Bytes>(&message)) {
    // 1023 bytes still go inline; 1024 go to the queue.
    if (bytes->size() <= kMaxInlineRawBytes) {
      return run_callback(channel,
                          "{ message: new Uint8Array(" + to_json_text(message) + ").buffer" + at);
    }
  } else {
    // The limit applies to the serialised text, so that has to be built before the choice is made.
    std::string text = to_json_text(message);
    if (text.size() <= kMaxInlineJsonBytes) return run_callback(channel, "{ message: " + text + at);
  }
  const std::uint32_t data_id = queue.push(std::move(message));
  // The index is fixed in the script because a fetched message can arrive after a later inline
  // one.
  return "window.__VELTO_INTERNALS__.invoke('" + std::string(kFetchChannelDataCommand) +
         "', null, { headers: { 'Velto-Channel-Id': '" + std::to_string(data_id) +
         "' } }).then((response) => " + run_callback(channel, "{ message: response" + at) +
         ").catch(console.error)";
}

std::string channel_end_script(std::uint32_t channel, std::uint32_t index) {
  return run_callback(channel, "{ end: true, index: " + std::to_string(index) + " }");
}

Channel::Channel(std::uint32_t id, PageRef page, std::shared_ptr<ChannelDataQueue> queue)
    : id_(id), page_(std::move(page)), queue_(std::move(queue)) {}

void Channel::send(Body message) {
  page_->eval(channel_message_script(id_, next_index_++, std::move(message), *queue_));
}

void Channel::end() {
  page_->eval(channel_end_script(id_, next_index_++));
}

}  // namespace zentik::bridge
