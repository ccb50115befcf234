/*
 * Feeds Codex notifications to the notification worker and checks the events that a recording sink
 * receives from it. One test writes raw JSON lines into a pipe, from which read_codex_stdout
 * passes them through an RpcClient to the worker; the other calls the worker's sink directly, with
 * sessions seeded in a temporary database. Both wait for an expected number of events before they
 * look at the result, since delivery need not be finished when the input has been handed in.
 */
#include "agents/codex/codex_notification_worker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "agents/app_state.hpp"
#include "agents/codex/codex_io_tasks.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/write_all.hpp"
#include "storage/connection.hpp"
#include "support/delivery_batches.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::agents::codex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// The text is spliced in without JSON escaping, so it must hold no quotes, backslashes or control
// characters. The line feed at the end completes the line for the reader.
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
  // All three lines are in the pipe before the reader is started below, so its first read can take
  // them together. With a reader already running, they might arrive in several reads and the
  // number of hand-offs would vary.
  ASSERT_TRUE(write_all(fds[1], text_delta_line("a") + text_delta_line("b") + text_delta_line("c")).has_value());
  auto runtime = rt::Runtime::start(1);
  std::promise<void> ended;
  auto reader_end = ended.get_future();
  boost::asio::co_spawn(boost::asio::make_strand(runtime->executor()),
                        read_codex_stdout("s", nullptr, fs::UniqueFd(fds[0]), client),
                        [&ended](std::exception_ptr) { ended.set_value(); });
  ASSERT_TRUE(deliveries->wait_for_events(3));
  // Written only once the first three events have arrived, so "d" cannot belong to the first read.
  ASSERT_TRUE(write_all(fds[1], text_delta_line("d")).has_value());
  ASSERT_TRUE(deliveries->wait_for_events(4));
  ::close(fds[1]);
  // Closing the write end gives the reader its end of output. Its completion handler refers to the
  // local promise, so the test waits for that handler before going on.
  ASSERT_EQ(reader_end.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  const auto calls = deliveries->deliveries();
  ASSERT_THAT(calls, SizeIs(2));
  EXPECT_THAT(calls[0],
              ElementsAre(HasSubstr(R"("text":"a")"), HasSubstr(R"("text":"b")"), HasSubstr(R"("text":"c")")));
  EXPECT_THAT(calls[1], ElementsAre(HasSubstr(R"("text":"d")")));
}

// A Team worker's child threads may write files: their file changes reach the
// interface whether the item comes under `item` or as the params themselves.
// Other kinds of a child thread, and a session outside a Team, give nothing.
TEST(CodexNotificationWorkerTest, ATeamWorkersChildFileChangesPassInBothItemForms) {
  auto database = qz::testing::temporary_main_database();
  // The callback returns success whatever the SQL did, so the outcome leaves through this string:
  // empty for success, the database's message for a failure, "not run" if the callback was never
  // called.
  std::string seeded = "not run";
  (void)database->with_connection([&](storage::Connection& c) -> Result<void> {
    auto ran = c.execute_batch(R"sql(
      INSERT INTO team_runs (id, lead_session_id, project_path, workspace_path, multiplier, status, created_at)
        VALUES ('run', 'lead', '/p', '/p', 2, 'running', 1);
      INSERT INTO sessions (id, name, project_path, created_at, team_run_id, team_role) VALUES
        ('worker', 'n', '/p', 'c', 'run', 'worker'), ('solo', 'n', '/p', 'c', NULL, NULL);
    )sql");
    seeded = ran.has_value() ? "" : ran.error().message;
    return {};
  });
  ASSERT_EQ(seeded, "");
  shell::ApplicationHandle app;
  app.state().manage(std::make_shared<AppState>(database));
  auto deliveries = std::make_shared<qz::testing::DeliveryBatches>();
  app.set_event_sink(deliveries);
  // The first three notifications name the thread "child", which is not the session's own. The
  // last is on "own" and passes for either session.
  const auto child_notifications = [](const CodexNotificationSink& sink) {
    sink("item/started", *json::parse(R"({"threadId":"child","item":{"type":"commandExecution","id":"c1"}})"));
    sink("item/started", *json::parse(R"({"threadId":"child","type":"fileChange","id":"flat",)"
                                      R"("changes":[{"path":"a.txt","kind":{"type":"add"}}]})"));
    sink("item/started", *json::parse(R"({"threadId":"child","item":{"type":"fileChange","id":"nested",)"
                                      R"("changes":[{"path":"b.txt"}]}})"));
    sink("item/agentMessage/delta", *json::parse(R"({"threadId":"own","delta":"done"})"));
  };
  for (const std::string session : {"solo", "worker"}) {
    auto thread_state = std::make_shared<CodexThreadState>();
    thread_state->set_thread_id("own");
    child_notifications(start_notification_worker(app, session, thread_state));
  }
  // One event from "solo" and three from "worker" make four.
  ASSERT_TRUE(deliveries->wait_for_events(4));

  std::vector<std::string> payloads;
  for (const auto& delivery : deliveries->deliveries()) payloads.insert(payloads.end(), delivery.begin(), delivery.end());
  // The search includes the closing quote, so only the exact session id matches. Payload order is
  // kept, which lets ElementsAre check order as well as number.
  const auto of = [&](std::string_view session) {
    std::vector<std::string> mine;
    for (const auto& payload : payloads) {
      if (payload.find(R"("session_id":")" + std::string(session) + "\"") != std::string::npos) mine.push_back(payload);
    }
    return mine;
  };
  EXPECT_THAT(of("solo"), ElementsAre(HasSubstr(R"("text":"done")")));
  // The change of kind "add" shows as Write and the one without a kind as Edit; the command "c1"
  // is absent.
  EXPECT_THAT(of("worker"), ElementsAre(HasSubstr(R"("tool_use_id":"flat","tool_name":"Write")"),
                                        HasSubstr(R"("tool_use_id":"nested","tool_name":"Edit")"),
                                        HasSubstr(R"("text":"done")")));
}

}  // namespace
}  // namespace qz::agents::codex
