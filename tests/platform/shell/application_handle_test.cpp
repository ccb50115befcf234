#include "platform/shell/application_handle.hpp"

#include <stdexcept>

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

}  // namespace
}  // namespace qz::shell
