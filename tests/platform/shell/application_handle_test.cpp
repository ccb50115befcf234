#include "platform/shell/application_handle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/utf8.hpp"
#include "platform/shell/event_payload_limit.hpp"
#include "support/scope_across_threads.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qz::shell {
namespace {

struct RecordingSink final : EventSink {
  struct Delivery {
    std::string label;
    std::string event;
    std::string payload;
    friend bool operator==(const Delivery&, const Delivery&) = default;
  };
  void deliver(std::string_view label, std::string_view event, const std::string& payload) override {
    deliveries.push_back({std::string(label), std::string(event), payload});
  }
  std::vector<Delivery> deliveries;
};

// A payload type whose encoding fails, as a codec may when a value has no
// JSON form.
struct UnserialisablePayload {};

}  // namespace
}  // namespace qz::shell

template <>
struct qz::json::Codec<qz::shell::UnserialisablePayload> {
  static qz::Result<qz::shell::UnserialisablePayload, JsonError> decode(const Value&) { return {}; }
  static Value to_value(const qz::shell::UnserialisablePayload&) {
    throw std::invalid_argument("key must be a string");
  }
};

namespace qz::shell {
namespace {

TEST(ApplicationHandleTest, EmitsSerialisedPayloadsAndDropsUnserialisableOnes) {
  ApplicationHandle app;
  auto sink = std::make_shared<RecordingSink>();
  app.set_event_sink(sink);

  app.emit("scheduler-job-due", json::Value(json::Object{{"jobId", json::Value("j1")}}));
  app.emit_to("main", "build-progress", std::string("50%"));
  app.emit("broken", UnserialisablePayload{});

  EXPECT_EQ(sink->deliveries, (std::vector<RecordingSink::Delivery>{
                                  {"", "scheduler-job-due", R"({"jobId":"j1"})"},
                                  {"main", "build-progress", R"("50%")"},
                              }));
}

// A payload over the limit reaches the sink with its longest texts cut to
// one length (on a character boundary, marked) and everything else as it
// was; the listeners get it whole; one that cannot be cut to fit is not sent.
TEST(ApplicationHandleTest, PayloadsOverTheLimitHaveTheirLongestTextsCut) {
  ApplicationHandle app;
  auto sink = std::make_shared<RecordingSink>();
  app.set_event_sink(sink);
  std::vector<std::size_t> heard;
  auto subscription = app.listen("process-exited", [&](const std::string& payload) { heard.push_back(payload.size()); });

  std::string tail;
  while (tail.size() < kMaxEventPayloadBytes) tail += "\xE2\x82\xAC\n";  // escaped: "\n" is two bytes
  const std::string other(kMaxEventPayloadBytes, 'o');
  app.emit("process-exited", json::Value(json::Object{{"type", json::Value("process_exited")},
                                                      {"stderr_tail", json::Value(tail)},
                                                      {"other", json::Value(other)},
                                                      {"elapsed_ms", json::Value(12)}}));
  ASSERT_EQ(sink->deliveries.size(), 1U);
  const auto& sent = sink->deliveries[0].payload;
  EXPECT_LE(sent.size(), kMaxEventPayloadBytes);
  EXPECT_GT(sent.size(), kMaxEventPayloadBytes - 64);
  auto value = json::parse(sent);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value->find("type")->as_string(), "process_exited");
  EXPECT_EQ(value->find("elapsed_ms")->as_u64(), 12U);
  const auto& cut_tail = *value->find("stderr_tail")->as_string();
  const auto& cut_other = *value->find("other")->as_string();
  EXPECT_TRUE(cut_tail.ends_with("\xE2\x80\xA6"));
  EXPECT_TRUE(cut_other.ends_with("o\xE2\x80\xA6"));
  EXPECT_TRUE(is_valid_utf8(cut_tail));
  EXPECT_EQ(cut_tail.substr(0, cut_tail.size() - 3), tail.substr(0, cut_tail.size() - 3));
  ASSERT_EQ(heard.size(), 1U);
  EXPECT_GT(heard[0], 2 * kMaxEventPayloadBytes);

  // Measured as written: an escaped line feed takes two bytes.
  EXPECT_EQ(cut_event_payload(R"({"a":"12345678","b":"xy"})", 24), R"({"a":"1234…","b":"xy"})");
  EXPECT_EQ(cut_event_payload(R"(["\n\n\n\n\n\n"])", 12), R"(["\n\n…"])");
  EXPECT_EQ(cut_event_payload("[1,2,3,4,5,6]", 8), std::nullopt);
  EXPECT_EQ(cut_event_payload("not json", 4), std::nullopt);
  app.emit_json("not-json", "x" + std::string(kMaxEventPayloadBytes, 'x'));
  EXPECT_EQ(sink->deliveries.size(), 1U);
}

// A listener sees only its own event name, after the sink, also when it
// throws or emits from inside; once its subscription is gone it sees nothing.
TEST(ApplicationHandleTest, ListenersTapTheirEventAfterDeliveryUntilUnsubscribed) {
  ApplicationHandle app;
  auto sink = std::make_shared<RecordingSink>();
  app.set_event_sink(sink);
  std::vector<std::string> heard;
  auto subscription = app.listen("opencode-chat-s1", [&](const std::string& payload) {
    heard.push_back(payload + " after " + std::to_string(sink->deliveries.size()));
    app.emit_json("echo", payload);
  });
  auto failing = app.listen("opencode-chat-s1", [](const std::string&) { throw std::runtime_error("listener broke"); });

  app.emit_json("opencode-chat-s2", "2");
  app.emit_json_to("main", "opencode-chat-s1", "1");
  subscription.reset();
  EXPECT_FALSE(subscription.active());
  app.emit_json("opencode-chat-s1", "3");

  EXPECT_EQ(heard, (std::vector<std::string>{"1 after 2"}));
  EXPECT_EQ(sink->deliveries, (std::vector<RecordingSink::Delivery>{{"", "opencode-chat-s2", "2"},
                                                                    {"main", "opencode-chat-s1", "1"},
                                                                    {"", "echo", "1"},
                                                                    {"", "opencode-chat-s1", "3"}}));
}

}  // namespace
}  // namespace qz::shell

namespace qz::shell {
namespace {

// A sink that records how its events came: one by one or in batches.
struct BatchRecordingSink final : EventSink {
  void deliver(std::string_view label, std::string_view event, const std::string& payload) override {
    calls.push_back("one " + std::string(label) + "|" + std::string(event) + "|" + payload);
  }
  void deliver_batch(std::vector<SinkEvent> events) override {
    std::string call = "batch";
    for (const auto& e : events) call += " " + e.target_label + "|" + e.event + "|" + e.payload_json;
    calls.push_back(std::move(call));
  }
  std::vector<std::string> calls;
};

// Inside an event batch the sink hears nothing until the batch ends, then
// every event at once, in emission order (a nested batch adds to the outer
// one, an oversized payload goes cut); listeners still hear each event as it
// is emitted; another application's events and those after the batch go
// one by one; a sink replaced during the batch gets only its own events.
TEST(ApplicationHandleTest, EventBatchHandsTheSinkItsEventsTogetherInOrder) {
  ApplicationHandle app;
  ApplicationHandle other;
  auto sink = std::make_shared<BatchRecordingSink>();
  auto other_sink = std::make_shared<BatchRecordingSink>();
  app.set_event_sink(sink);
  other.set_event_sink(other_sink);
  std::vector<std::string> heard;
  auto subscription = app.listen("b", [&](const std::string& payload) { heard.push_back(payload); });
  {
    EventBatch batch(app);
    app.emit_json("a", "1");
    app.emit_json_to("main", "b", "2");
    {
      EventBatch inner(app);
      EventBatch unrelated(other);
      app.emit_json("c", "3");
      other.emit_json("x", "9");
      EXPECT_TRUE(other_sink->calls.empty());
    }
    EXPECT_THAT(other_sink->calls, ::testing::ElementsAre("batch |x|9"));
    app.emit_json("d", "[\"" + std::string(kMaxEventPayloadBytes, 'y') + "\"]");
    EXPECT_TRUE(sink->calls.empty());
    EXPECT_THAT(heard, ::testing::ElementsAre("2"));
  }
  ASSERT_EQ(sink->calls.size(), 1U);
  EXPECT_TRUE(sink->calls[0].starts_with("batch |a|1 main|b|2 |c|3 |d|[\"yyy"));
  EXPECT_LE(sink->calls[0].size(), std::string("batch |a|1 main|b|2 |c|3 |d|").size() + kMaxEventPayloadBytes);
  app.emit_json("e", "4");
  EXPECT_EQ(sink->calls.back(), "one |e|4");

  auto replacement = std::make_shared<BatchRecordingSink>();
  sink->calls.clear();
  {
    EventBatch batch(app);
    app.emit_json("f", "5");
    app.set_event_sink(replacement);
    app.emit_json("g", "6");
  }
  EXPECT_THAT(sink->calls, ::testing::ElementsAre("batch |f|5"));
  EXPECT_THAT(replacement->calls, ::testing::ElementsAre("batch |g|6"));
}

// A sink that knows no batches gets a batch's events one by one, in order.
TEST(ApplicationHandleTest, EventBatchReachesAPlainSinkOneByOne) {
  ApplicationHandle app;
  auto sink = std::make_shared<RecordingSink>();
  app.set_event_sink(sink);
  {
    EventBatch batch(app);
    app.emit_json("a", "1");
    app.emit_json_to("w", "b", "2");
    EXPECT_TRUE(sink->deliveries.empty());
  }
  EXPECT_EQ(sink->deliveries, (std::vector<RecordingSink::Delivery>{{"", "a", "1"}, {"w", "b", "2"}}));
}

// A batch kept across a co_await that resumes on another thread, or one that
// ends before a batch opened inside it, would leave the opening thread's
// batches pointing at a batch that is gone: both end the process.
TEST(ApplicationHandleDeathTest, AnEventBatchThatEndsOnAnotherThreadOrOutOfOrderPanics) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ApplicationHandle app;
        testing::keep_scope_across_a_thread_switch<EventBatch>(app);
      },
      "an event batch ended on another thread than the one that opened it");
  EXPECT_DEATH(
      {
        ApplicationHandle app;
        ApplicationHandle other;
        auto outer = std::make_unique<EventBatch>(app);
        EventBatch inner(other);
        outer.reset();
      },
      "an event batch ended while a batch opened inside it was still open");
}

}  // namespace
}  // namespace qz::shell
