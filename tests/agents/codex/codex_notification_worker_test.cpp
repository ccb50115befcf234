#include "agents/codex/codex_notification_worker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "agents/codex/codex_io_tasks.hpp"
#include "core/runtime/runtime.hpp"
#include "core/write_all.hpp"
#include "support/delivery_batches.hpp"

namespace qz::agents::codex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

std::string text_delta_line(const std::string& text) {
  return R"({"method":"item/agentMessage/delta","params":{"delta":")" + text + "\"}}\n";
}

// The notifications of one read of the output reach the interface in one
// hand-off, in line order; a later read's in another. A worker woken for each
// line would hand the first read's events on one by one.
TEST(CodexNotificationWorkerTest, NotificationsOfOneReadReachTheInterfaceTogether) {
  shell::ApplicationHandle app;
  auto deliveries = std::make_shared<qz::testing::DeliveryBatches>();
  app.set_event_sink(deliveries);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto [sender, receiver] = agents::make_stdin_line_channel();
  auto client = rpc::RpcClient::create(
      std::move(sender), start_notification_worker(app, "s", std::make_shared<CodexThreadState>()), nullptr);
  ASSERT_TRUE(write_all(fds[1], text_delta_line("a") + text_delta_line("b") + text_delta_line("c")).has_value());
  auto runtime = rt::Runtime::start(1);
  std::promise<void> ended;
  auto reader_end = ended.get_future();
  boost::asio::co_spawn(boost::asio::make_strand(runtime->executor()),
                        read_codex_stdout("s", nullptr, fs::UniqueFd(fds[0]), client),
                        [&ended](std::exception_ptr) { ended.set_value(); });
  ASSERT_TRUE(deliveries->wait_for_events(3));
  ASSERT_TRUE(write_all(fds[1], text_delta_line("d")).has_value());
  ASSERT_TRUE(deliveries->wait_for_events(4));
  ::close(fds[1]);
  ASSERT_EQ(reader_end.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  const auto calls = deliveries->deliveries();
  ASSERT_THAT(calls, SizeIs(2));
  EXPECT_THAT(calls[0],
              ElementsAre(HasSubstr(R"("text":"a")"), HasSubstr(R"("text":"b")"), HasSubstr(R"("text":"c")")));
  EXPECT_THAT(calls[1], ElementsAre(HasSubstr(R"("text":"d")")));
}

}  // namespace
}  // namespace qz::agents::codex
