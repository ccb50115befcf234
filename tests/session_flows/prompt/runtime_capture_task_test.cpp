#include "session_flows/prompt/runtime_capture_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <iterator>
#include <memory>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"

namespace qz::session_flows::runtime_capture_task_test {
namespace {

using project_context::RuntimeCaptureRegistry;

// Counts `ended` up once it has answered.
LiveStateCapture capture_after(std::chrono::milliseconds delay, std::optional<json::Value> record,
                               std::shared_ptr<std::atomic<int>> ended) {
  return [delay, record, ended]() -> boost::asio::awaitable<std::optional<json::Value>> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
    co_await timer.async_wait(boost::asio::use_awaitable);
    ++*ended;
    co_return record;
  };
}

// Only a capture that ends in time with a record, asked to be kept,
// completes its entry; a late one, one without a record (the generation
// moved on) and one asked for removal leave no entry, and a late record
// never brings it back.
TEST(RuntimeCaptureTaskTest, CompletesOnlyATimelyRecord) {
  auto runtime = rt::Runtime::start(2);
  RuntimeCaptureRegistry registry;
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;
    std::optional<json::Value> record;
    RuntimeCaptureCompletion completion;
    bool completed;
  } cases[] = {
      {"timely", std::chrono::milliseconds(1), json::Value("snapshot"), RuntimeCaptureCompletion::kComplete, true},
      {"late", std::chrono::milliseconds(1000), json::Value("snapshot"), RuntimeCaptureCompletion::kComplete, false},
      {"stale generation", std::chrono::milliseconds(1), std::nullopt, RuntimeCaptureCompletion::kComplete, false},
      {"removal asked", std::chrono::milliseconds(1), json::Value("snapshot"), RuntimeCaptureCompletion::kRemove, false},
  };
  auto ended = std::make_shared<std::atomic<int>>(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = registry.register_pending("session", "tool-call");
    const auto started = std::chrono::steady_clock::now();
    qz::testing::block_on(runtime->executor(),
                          run_runtime_capture_task(
                              registry, RuntimeCaptureJob{key, capture_after(c.delay, c.record, ended), c.completion}));
    // Never as long as the late capture takes, whatever a busy machine adds to the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_EQ(registry.contains(key), c.completed);
    if (c.completed) {
      EXPECT_EQ(registry.completed_record(key), json::Value("snapshot"));
    }
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ended->load() < static_cast<int>(std::size(cases)) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(ended->load(), static_cast<int>(std::size(cases))) << "the late capture never ended";
  EXPECT_FALSE(registry.contains({"session", "tool-call", 2}));
  runtime->shutdown();
}

// The queue keeps the newest 256 entries; sequence numbers never repeat.
TEST(RuntimeCaptureTaskTest, RegistryKeepsTheNewestEntries) {
  RuntimeCaptureRegistry registry;
  auto first = registry.register_pending("a", "b");
  project_context::RuntimeCaptureKey last;
  for (std::size_t i = 0; i < RuntimeCaptureRegistry::kCapacity; ++i) last = registry.register_pending("a", "b");
  EXPECT_FALSE(registry.contains(first));
  EXPECT_TRUE(registry.contains(last));
  EXPECT_EQ(last.sequence, first.sequence + RuntimeCaptureRegistry::kCapacity);
  registry.complete(first, json::Value(1));
  EXPECT_FALSE(registry.contains(first));
}

}  // namespace
}  // namespace qz::session_flows::runtime_capture_task_test
