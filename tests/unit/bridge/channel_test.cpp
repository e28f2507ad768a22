/*
 * Checks how values go from the program to a page's callback. A channel value from the page is
 * parsed to a callback id, and each message sent to that callback becomes a script. Small payloads
 * are written into the script itself, while larger ones wait in a ChannelDataQueue and the script
 * only names their id, which the page sends back in a header to fetch the data. The order matters:
 * the payload is queued while the script is built, so the fetch that follows finds it, and taking
 * it removes it.
 */
#include "bridge/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "tests/unit/bridge/fakes.hpp"

namespace zentik::bridge {
namespace {

// The id is a 32-bit unsigned number, so both ends of its range are tried: 0 and 4294967295, which
// is 2^32 - 1.
TEST(ChannelValue, IsTheCallbackIdBehindThePrefix) {
  EXPECT_EQ(parse_channel(json::Value("__CHANNEL__:0")), 0u);
  EXPECT_EQ(parse_channel(json::Value("__CHANNEL__:4294967295")), 4294967295u);
}

// The message shows a string value without its JSON quotes, but a value of another type as its
// JSON text, so 5 appears as `5` and an object as `{"id":1}`.
TEST(ChannelValue, AnyOtherFormFails) {
  const auto message = [](std::string_view shown) {
    return "invalid channel value `" + std::string(shown) +
           "`, expected a string in the `__CHANNEL__:ID` format";
  };
  // The digits must run to the end of the text and fit 32 bits: the trailing space in "1 " fails,
  // and so does 4294967296, which is 2^32 and one past the largest id.
  for (std::string text : {"__CHANNEL__:", "__CHANNEL__:x", "__CHANNEL__:-1", "__CHANNEL__:1 ",
                           "__CHANNEL__:4294967296", "CHANNEL:1", "12"}) {
    auto id = parse_channel(json::Value(text));
    ASSERT_FALSE(id) << text;
    EXPECT_EQ(id.error().message, message(text));
  }
  EXPECT_EQ(parse_channel(json::Value(5)).error().message, message("5"));
  EXPECT_EQ(parse_channel(json::Value{{"id", 1}}).error().message, message(R"({"id":1})"));
}

// The size counts the JSON text with its quotes, so 10 gives 8 letters and 10 bytes of JSON. It
// must be at least 2, because the subtraction is unsigned and would wrap to a huge length.
std::string json_of_size(std::size_t size) {
  // A JSON string: two quotes around size - 2 letters.
  return std::string(size - 2, 'a');
}

// The JSON limit is inclusive: text of exactly kMaxInlineJsonBytes, quotes counted, still goes
// inline and leaves nothing in the queue.
TEST(ChannelDelivery, SmallJsonTravelsInTheScript) {
  ChannelDataQueue queue;
  const std::string text = json_of_size(kMaxInlineJsonBytes);
  EXPECT_EQ(channel_message_script(9, 3, json::Value(text), queue),
            "window.__VELTO_INTERNALS__.runCallback(9, { message: \"" + text + "\", index: 3 })");
  EXPECT_EQ(queue.size(), 0u);
}

TEST(ChannelDelivery, LargerJsonIsFetched) {
  ChannelDataQueue queue;
  const std::string script =
      channel_message_script(9, 3, json::Value(json_of_size(kMaxInlineJsonBytes + 1)), queue);
  ASSERT_EQ(queue.size(), 1u);
  // A new queue gives its first entry the id 0, which is why the header value can be written out
  // here. The 9 and the 3 remain the callback id and the message index, and neither plays a part
  // in the lookup.
  EXPECT_EQ(script,
            "window.__VELTO_INTERNALS__.invoke('plugin:__VELTO_CHANNEL__|fetch', null, "
            "{ headers: { 'Velto-Channel-Id': '0' } }).then((response) => "
            "window.__VELTO_INTERNALS__.runCallback(9, { message: response, index: 3 }))"
            ".catch(console.error)");
  // The header map is keyed by lower-case names, so the lookup uses "velto-channel-id" although
  // the script spells it with capitals.
  auto fetched = fetch_channel_data(queue, {{"velto-channel-id", "0"}});
  ASSERT_TRUE(fetched);
  EXPECT_EQ(std::get<json::Value>(*fetched), json::Value(json_of_size(kMaxInlineJsonBytes + 1)));
}

// Bytes have a limit of their own, and it is exclusive: 1023 bytes go inline and 1024 are queued.
// The inline form rebuilds an ArrayBuffer from decimal numbers, so the page gets binary data
// either way.
TEST(ChannelDelivery, RawBytesShorterThan1024TravelInTheScript) {
  ChannelDataQueue queue;
  EXPECT_EQ(
      channel_message_script(4, 0, Bytes{1, 2, 255}, queue),
      "window.__VELTO_INTERNALS__.runCallback(4, { message: new Uint8Array([1,2,255]).buffer, "
      "index: 0 })");
  EXPECT_TRUE(
      channel_message_script(4, 1, Bytes(1023, 7), queue)
          .starts_with("window.__VELTO_INTERNALS__.runCallback(4, { message: new Uint8Array(["));
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_TRUE(
      channel_message_script(4, 2, Bytes(1024, 7), queue)
          .starts_with("window.__VELTO_INTERNALS__.invoke('plugin:__VELTO_CHANNEL__|fetch'"));
  ASSERT_EQ(queue.size(), 1u);
  auto fetched = fetch_channel_data(queue, {{"velto-channel-id", "0"}});
  ASSERT_TRUE(fetched);
  EXPECT_EQ(std::get<Bytes>(*fetched), Bytes(1024, 7));
}

// Both channels share one page and one queue, yet each keeps its own index. The sends interleave
// as 1, 2, 1, giving the indexes 0, 0, 1, and a counter shared between channels would give 0, 1, 2
// instead.
TEST(ChannelDelivery, EveryChannelCountsFromZeroAndEndsWithTheNextIndex) {
  auto page = std::make_shared<testing::FakePage>();
  auto queue = std::make_shared<ChannelDataQueue>();
  Channel first(1, page, queue);
  Channel second(2, page, queue);
  first.send(json::Value(1));
  second.send(json::Value(2));
  first.send(json::Value(3));
  first.end();
  ASSERT_EQ(page->scripts.size(), 4u);
  EXPECT_EQ(page->scripts[0],
            "window.__VELTO_INTERNALS__.runCallback(1, { message: 1, index: 0 })");
  EXPECT_EQ(page->scripts[1],
            "window.__VELTO_INTERNALS__.runCallback(2, { message: 2, index: 0 })");
  EXPECT_EQ(page->scripts[2],
            "window.__VELTO_INTERNALS__.runCallback(1, { message: 3, index: 1 })");
  // The end notice takes the index after the last message, here 2 after the messages 0 and 1, so
  // it also tells how many messages came before it.
  EXPECT_EQ(page->scripts[3], "window.__VELTO_INTERNALS__.runCallback(1, { end: true, index: 2 })");
}

TEST(ChannelData, IdsAreUniqueAmongWaitingEntries) {
  ChannelDataQueue queue;
  std::set<std::uint32_t> ids;
  // The set drops duplicates, so a repeated id would leave fewer than 100 members.
  for (int i = 0; i < 100; ++i) ids.insert(queue.push(json::Value(i)));
  EXPECT_EQ(ids.size(), 100u);
  ASSERT_TRUE(queue.take(*ids.begin()));
  EXPECT_EQ(queue.size(), 99u);
}

// A header that is absent, empty or not a number gives one and the same error. A well-formed
// number without a waiting entry gives another, and id + 1 is such a number because only one entry
// was pushed.
TEST(ChannelData, FetchNeedsANumericIdOfAWaitingEntry) {
  ChannelDataQueue queue;
  const std::uint32_t id = queue.push(Bytes{1});
  const std::string name = "velto-channel-id";
  EXPECT_EQ(fetch_channel_data(queue, {}).error().message, "missing channel id header");
  EXPECT_EQ(fetch_channel_data(queue, {{name, "x"}}).error().message, "missing channel id header");
  EXPECT_EQ(fetch_channel_data(queue, {{name, ""}}).error().message, "missing channel id header");
  EXPECT_EQ(fetch_channel_data(queue, {{name, std::to_string(id + 1)}}).error().message,
            "data not found");
  auto data = fetch_channel_data(queue, {{name, std::to_string(id)}});
  ASSERT_TRUE(data);
  EXPECT_EQ(std::get<Bytes>(*data), Bytes{1});
  // Fetched once, then gone.
  EXPECT_EQ(fetch_channel_data(queue, {{name, std::to_string(id)}}).error().message,
            "data not found");
}

}  // namespace
}  // namespace zentik::bridge
