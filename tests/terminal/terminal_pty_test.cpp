#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_claim.hpp"
#include "agents/process/ownership_context.hpp"
#include "terminal/dev_server_events.hpp"
#include "terminal/terminal_fixture.hpp"
#include "core/log/capture_logs.hpp"
#include "support/result_matchers.hpp"
#include "terminal/session_terminal_shutdown.hpp"
#include "terminal/terminal_writers.hpp"

namespace qz::terminal {
namespace {

using testing::TerminalTest;
using TerminalPtyTest = TerminalTest;

// How many of `pids` run the `sleep` program.
std::size_t sleeping(const std::vector<pid_t>& pids) {
  return static_cast<std::size_t>(std::count_if(pids.begin(), pids.end(), [](pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(comm, name) && name == "sleep";
  }));
}

// Output streams, input and resize reach the shell, a seventh terminal is
// refused, and a close leaves nothing of the terminal: no listing, no
// ownership record, no process of its session (a TERM-ignoring shell, a
// background job and a job that left the session included).
TEST_F(TerminalPtyTest, ShellRunsAndClosesWithItsWholeSession) {
  auto id = create("s1");
  ASSERT_TRUE(id.has_value()) << id.error().display();
  EXPECT_EQ(id->size(), 36U);
  ASSERT_TRUE(input(*id, "echo h\"\"i\r").has_value());
  EXPECT_TRUE(wait_output(*id, "hi\r\n"));
  ASSERT_TRUE(run(resize_terminal(pool_, *id, 120, 40)).has_value());
  ASSERT_TRUE(input(*id, "stty size\r").has_value());
  EXPECT_TRUE(wait_output(*id, "40 120"));

  for (int more = 0; more < 5; ++more) ASSERT_TRUE(create("s1").has_value());
  auto seventh = create("s1");
  ASSERT_FALSE(seventh.has_value());
  EXPECT_EQ(seventh.error().display(), "Terminal error: Maximum 6 terminals per session");
  EXPECT_EQ(listed("s1").size(), 6U);
  EXPECT_EQ(listed("s1").front(), *id);

  ASSERT_TRUE(input(*id, "trap '' TERM HUP; sleep 1000 & setsid sleep 1000 & echo started\r").has_value());
  ASSERT_TRUE(wait_output(*id, "started\r\n"));
  const auto registration = *record(*id)->group_registration;
  EXPECT_EQ(registration.kind, agents::OwnedProcessKind::kIntegratedTerminalGroup);
  EXPECT_TRUE(std::filesystem::exists(record_file(registration.record_id)));
  // "started" is printed once both jobs are forked; the escapee may still be
  // on its way out of the session then, and while `setsid` forks and execs
  // the count passes through other values. Settled, the group is the shell
  // and two sleeps, the escapee found by its mark.
  const auto members_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<pid_t> members = group_members(registration);
  while (sleeping(members) < 2U && std::chrono::steady_clock::now() < members_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    members = group_members(registration);
  }
  EXPECT_EQ(sleeping(members), 2U);
  EXPECT_GE(members.size(), 3U);

  ASSERT_TRUE(close(*id).has_value());
  EXPECT_EQ(listed("s1").size(), 5U);
  EXPECT_FALSE(std::filesystem::exists(record_file(registration.record_id)));
  EXPECT_TRUE(group_members(registration).empty());
  EXPECT_THAT(input(*id, "x"), qz::testing::HasError("Terminal not found: " + *id));
  EXPECT_TRUE(close(*id).has_value());  // a second close finds nothing to do

  auto another = create("s1");
  EXPECT_TRUE(another.has_value());
}

TEST_F(TerminalPtyTest, BashRunsInItsTerminal) {
  auto id = create("s-bash", {}, "bash", {"--norc", "--noprofile", "-i"});
  ASSERT_TRUE(id.has_value()) << id.error().display();
  ASSERT_TRUE(input(*id, "echo \"$TERM:${NODE_PATH-unset}\"; tty\r").has_value());
  EXPECT_TRUE(wait_output(*id, "xterm-256color:unset"));
  EXPECT_TRUE(wait_output(*id, "/dev/pts/"));
  ASSERT_TRUE(close(*id).has_value());
}

// A program that never reads its input: the queue fills and refuses, while
// every other terminal command still answers at once.
TEST_F(TerminalPtyTest, UnreadInputNeverBlocksThePool) {
  auto id = create("s-sleep", {}, "/bin/sleep", {"1000"});
  ASSERT_TRUE(id.has_value());
  const std::string chunk(64 * 1024, 'x');
  std::optional<std::string> refusal;
  for (int sent = 0; sent < 32 && !refusal; ++sent) {
    auto queued = input(*id, chunk);
    if (!queued.has_value()) refusal = queued.error();
  }
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(*refusal,
            "Terminal error: Terminal input queue is full because the terminal is not reading its input: " + *id);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(listed("s-sleep").size(), 1U);
  EXPECT_TRUE(run(resize_terminal(pool_, *id, 100, 30)).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_TRUE(create("s-other").has_value());
  ASSERT_TRUE(close(*id).has_value());
}

// 50,000 three-byte characters printed at once cross many read boundaries.
TEST_F(TerminalPtyTest, CharactersCutByReadsArriveWhole) {
  const auto file = work_.path() / "euros.txt";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 50000; ++i) out << "\xE2\x82\xAC";
    out << "END";
  }
  auto id = create("s-euro", {}, "/bin/sh", {"-c", "cat euros.txt; exec sleep 1000"});
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(wait_output(*id, "END"));
  const std::string text = output(*id);
  EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);
  std::size_t euros = 0;
  for (std::size_t at = text.find("\xE2\x82\xAC"); at != std::string::npos; at = text.find("\xE2\x82\xAC", at + 3)) {
    ++euros;
  }
  EXPECT_EQ(euros, 50000U);
  EXPECT_GT(events_->payloads_of("terminal-output-" + *id).size(), 10U);
}

std::optional<DetectedDevServerPort> port_in(std::string_view line) {
  if (!line.starts_with("Local: http://localhost:")) return std::nullopt;
  const auto port = static_cast<std::uint16_t>(std::stoi(std::string(line.substr(24))));
  return DetectedDevServerPort{port, "http://localhost:" + std::to_string(port)};
}

// A dev server that ends by itself: detected once, closed once by the reader
// ("pty_eof"), its group released (state 2) while it stays listed; a close
// then only needs the reap. One that leaves a descendant keeps its group
// (state 0, no event) until a close ends it and reports the close.
TEST_F(TerminalPtyTest, DevServerEventsFollowWhoEndsTheGroup) {
  auto exited = create("devserver-a", {}, "/bin/sh",
                       {"-c", "echo 'Local: http://localhost:5173'; echo 'Local: http://localhost:5173'"}, &port_in);
  ASSERT_TRUE(exited.has_value());
  ASSERT_TRUE(events_->wait_for("dev-server-closed"));
  const auto exited_record = record(*exited);
  EXPECT_EQ(exited_record->group_state->load(), 2);
  EXPECT_EQ(events_->payloads_of("dev-server-detected"),
            std::vector<std::string>{R"({"terminalId":")" + *exited +
                                     R"(","sessionId":"devserver-a","port":5173,"url":"http://localhost:5173"})"});
  EXPECT_EQ(
      events_->payloads_of("dev-server-closed"),
      std::vector<std::string>{R"({"terminalId":")" + *exited + R"(","sessionId":"devserver-a","reason":"pty_eof"})"});
  EXPECT_EQ(listed("devserver-a"), std::vector<std::string>{*exited});
  ASSERT_TRUE(close(*exited).has_value());
  EXPECT_EQ(events_->payloads_of("dev-server-closed").size(), 1U);

  events_->take();
  log::testing::CaptureLogs logs(log::Level::kDebug);
  auto kept = create("devserver-b", {}, "/bin/sh",
                     {"-c", "trap '' HUP; sleep 1000 </dev/null >/dev/null 2>&1 & exit 0"}, &port_in);
  ASSERT_TRUE(kept.has_value());
  const auto kept_record = record(*kept);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (kept_record->reader_task && !kept_record->reader_task->is_finished() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(kept_record->group_state->load(), 0);
  EXPECT_EQ(events_->count("dev-server-closed"), 0U);
  EXPECT_TRUE(logs.contains(log::Level::kDebug, "[pty] Terminal leader " + std::to_string(*kept_record->pid) +
                                                    " exited with descendants still running; ownership retained"));
  EXPECT_FALSE(group_members(*kept_record->group_registration).empty());
  ASSERT_TRUE(close(*kept).has_value());
  EXPECT_TRUE(group_members(*kept_record->group_registration).empty());
  EXPECT_EQ(events_->payloads_of("dev-server-closed"),
            std::vector<std::string>{R"({"terminalId":")" + *kept +
                                     R"(","sessionId":"devserver-b","reason":"shutdown_requested"})"});
}

// The shell exits by itself while a close claims the group: the reader has
// already released the record, which the close counts as the group's end.
TEST_F(TerminalPtyTest, CloseRacingANaturalExitEnds) {
  auto id = create("s-race", {}, "/bin/sh", {"-c", "exit 0"});
  ASSERT_TRUE(id.has_value());
  const auto entry = record(*id);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (entry->group_state->load() != 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(std::filesystem::exists(record_file(entry->group_registration->record_id)));
  // Still listed: input and resize reach a terminal whose shell has gone.
  EXPECT_THAT(input(*id, "x"),
              qz::testing::HasError(std::string("Terminal error: Write failed: Input/output error (os error 5)")));
  EXPECT_THAT(run(resize_terminal(pool_, *id, 100, 30)),
              qz::testing::HasError(std::string("Terminal error: Resize failed: Bad file descriptor (os error 9)")));
  // The moment between the reader's release and its state change.
  entry->group_state->store(0);
  EXPECT_TRUE(close(*id).has_value());
  EXPECT_TRUE(listed("s-race").empty());
}

// A close that claims the group while the reader releases it after the
// shell's own exit (the reader holds the record's turn and claim) waits for
// that release instead of refusing as if another instance held the record.
TEST_F(TerminalPtyTest, CloseWaitsForTheReadersReleaseOfTheGroup) {
  auto id = create("s-turn", {}, "/bin/sh", {"-c", "sleep 600"});
  ASSERT_TRUE(id.has_value());
  const auto entry = record(*id);
  const std::string record_id = entry->group_registration->record_id;
  auto context = agents::resolve_process_ownership_paths();
  ASSERT_TRUE(context.has_value());
  auto turn = run([&]() -> boost::asio::awaitable<std::optional<agents::RecordEndTurn>> {
    co_return co_await agents::RecordEndTurn::take(record_id);
  }());
  auto claim = agents::acquire_process_ownership_claim(*context, record_id);
  ASSERT_TRUE(claim.has_value() && !claim->is_busy());

  auto closing = rt::spawn(runtime_->executor(), shutdown_terminal(pool_, *id));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (entry->group_state->load() != 1 && !closing.is_finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Time for a close that does not wait to meet the claim.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  claim->release();
  turn.reset();

  auto closed = run(closing.join());
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(closed->has_value()) << closed->error().display();
  EXPECT_TRUE(listed("s-turn").empty());
  EXPECT_FALSE(std::filesystem::exists(record_file(record_id)));
}

// A close that cannot be confirmed keeps the terminal listed, retryable,
// and still counted as a writer; the next close retries from the claim.
TEST_F(TerminalPtyTest, UnconfirmedCloseStaysListedAndRetries) {
  auto id = create("s-retry");
  ASSERT_TRUE(id.has_value());
  const auto entry = record(*id);
  entry->group_state->store(1);
  auto refused = close(*id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "Terminal error: Terminal shutdown could not yet be confirmed; retry Stop: another ownership transition is "
            "still in progress");
  EXPECT_EQ(listed("s-retry"), std::vector<std::string>{*id});
  auto writers = run(ensure_no_terminal_writes_repository(pool_, "s-retry", {}));
  ASSERT_FALSE(writers.has_value());
  EXPECT_NE(writers.error().find(*id + " (" + std::filesystem::canonical(work_.path()).string() + ")"),
            std::string::npos);

  entry->group_state->store(1);  // the failed close handed its claim back
  auto stopped = run(stop_terminals(pool_, {*id}));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().display(),
            "Terminal error: 1 terminal shutdown(s) remain unresolved: " + *id +
                ": Terminal error: Terminal shutdown could not yet be confirmed; retry Stop: another ownership "
                "transition is still in progress");

  entry->group_state->store(0);
  EXPECT_TRUE(close(*id).has_value());
  EXPECT_TRUE(run(ensure_no_terminal_writes_repository(pool_, "s-retry", {})).has_value());
}

// Of two closes of one terminal, the second finds it taken and asks for a
// retry; a shell that ignores TERM is killed after the grace.
TEST_F(TerminalPtyTest, SecondCloseWhileTheFirstRunsIsRefused) {
  auto id = create("s-twice", {}, "/bin/sh", {"-c", "trap '' TERM HUP; echo ready; while :; do sleep 1; done"});
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(wait_output(*id, "ready"));
  auto first = rt::spawn(runtime_->executor(), shutdown_terminal(pool_, *id));
  while (record(*id)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto second = close(*id);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().display(), "Terminal error: Terminal shutdown is still in progress; retry Stop: " + *id);
  auto joined = run(first.join());
  ASSERT_TRUE(joined.has_value());
  EXPECT_TRUE(joined->has_value()) << joined->error().display();
  EXPECT_TRUE(listed("s-twice").empty());
}

// Creation refuses a missing folder, and while the session's shutdown is
// armed; once the guard is dropped it creates again.
TEST_F(TerminalPtyTest, CreationRefusals) {
  auto missing = create("s-guard", (work_.path() / "nope").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(),
            "Terminal error: Working directory does not exist: " + (work_.path() / "nope").string());
  auto program = create("s-guard", {}, "/no/such/shell");
  ASSERT_FALSE(program.has_value());
  EXPECT_EQ(program.error().display(), "Terminal error: Failed to spawn shell: No such file or directory (os error 2)");
  EXPECT_TRUE(listed("s-guard").empty());
  EXPECT_TRUE(pool_.terminal_workdirs.try_lock().value()->empty());

  auto first = create("s-guard");
  ASSERT_TRUE(first.has_value());
  std::optional<sync::JoinHandle<Result<std::string>>> waiting;
  {
    auto arm = [this]() -> boost::asio::awaitable<std::optional<TerminalShutdownGuard>> {
      co_return co_await begin_session_terminal_shutdown(pool_, "s-guard");
    };
    auto guard = run(arm());
    // Waits for the armed guard, and is refused once it has gone.
    TerminalSpawnRequest request{.session_id = "s-guard", .cwd = work_.path().string(), .shell = "/bin/sh"};
    waiting.emplace(rt::spawn(runtime_->executor(), spawn_terminal(pool_, app_, std::move(request))));
    EXPECT_TRUE(run(finish_session_terminal_shutdown(pool_, *guard)).has_value());
    EXPECT_TRUE(pool_.session_terminals.try_lock().value()->empty());
    EXPECT_FALSE(waiting->is_finished());
  }
  // A guard armed on no record of the session's is refused, nothing stopped.
  sync::AsyncMutex foreign_lock;
  TerminalShutdownGuard foreign("s-guard", std::make_shared<SessionShutdownRecord>(), *foreign_lock.try_lock());
  auto not_armed = run(finish_session_terminal_shutdown(pool_, foreign));
  ASSERT_FALSE(not_armed.has_value());
  EXPECT_EQ(not_armed.error().display(), "Terminal error: Terminal shutdown guard is not active for session: s-guard");
  auto joined = run(waiting->join());
  ASSERT_TRUE(joined.has_value());
  ASSERT_FALSE(joined->has_value());
  EXPECT_EQ(joined->error().display(),
            "Terminal error: Terminal creation was rejected because session shutdown is in progress: s-guard");
  EXPECT_TRUE(create("s-guard").has_value());
}

}  // namespace
}  // namespace qz::terminal
