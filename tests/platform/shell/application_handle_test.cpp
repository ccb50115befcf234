#include "platform/shell/application_handle.hpp"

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
