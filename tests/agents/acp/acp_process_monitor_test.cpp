#include "agents/acp/acp_process_monitor.hpp"

#include <gmock/gmock.h>

#include "acp_session_fixture.hpp"
#include "core/log/capture_logs.hpp"

namespace qz::agents::acp {
namespace {

using testing::AcpSessionFixture;

class AcpProcessMonitorTest : public AcpSessionFixture {
 protected:
  // The session's handle, and the monitor's hold on its child.
  struct Started {
    AcpProcessHandle process;
    MonitoredChildSlot monitored;
  };
  Started start_child(const std::string& script) {
    process::ContainedSpawnOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.stdout_mode = process::StdioMode::kNull;
    options.stderr_mode = process::StdioMode::kNull;
    auto owned = start_owned_child(options, OwnedProcessKind::kGrokSession, kSession, root.path().string());
    if (!owned) ADD_FAILURE() << owned.error();
    auto shared = share_child_slot(std::move(owned->child));
    return Started{AcpProcessHandle{std::move(shared.holders),
                                    std::make_shared<const PersistedProcessRecord>(std::move(owned->registration)),
                                    std::make_shared<const ProcessJob>(owned->job)},
                   std::move(shared.monitor)};
  }
  std::shared_ptr<const AcpMonitorInputs> inputs(const Started& started, std::vector<std::string> tail) {
    auto stderr_tail = agents::make_stderr_tail();
    for (auto& line : tail) stderr_tail->lock()->push_back(std::move(line));
    return std::make_shared<const AcpMonitorInputs>(AcpMonitorInputs{
        app, AgentId::kGrok, kSession, "g1", "grok", std::chrono::steady_clock::now(), started.monitored,
        started.process.registration, started.process.job, stderr_tail, connection->stdin_closer(),
        // The clock fallback is beyond every test: each end is seen through the pidfd or the release.
        AcpMonitorTimings{std::chrono::hours(1), std::chrono::milliseconds(20)}});
  }
  std::vector<std::string> reports() { return events->payloads_of("grok-chat-sess-acp-1"); }
};

// Exit 3: a warning with Some(3) and the tail, process_error naming the end
// alone, then process_exited with the code and the tail as the agent wrote
// it (an empty line and terminal colours included).
TEST_F(AcpProcessMonitorTest, AbnormalExitIsReported) {
  log::testing::CaptureLogs logs(log::Level::kWarn);
  auto process = start_child("exit 3");
  block_on(run_acp_process_monitor(inputs(process, {"", "boom", "\x1b[31mbang\x1b[0m"})));
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[acp g1] grok child exited abnormally (code Some(3)) after"));
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "ms; stderr tail: \nboom\n\x1b[31mbang\x1b[0m"));
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0],
            R"j({"type":"process_error","agent_id":"grok","session_id":"sess-acp-1","error":"grok acp exited unexpectedly (code Some(3))"})j");
  EXPECT_THAT(sent[1], ::testing::StartsWith(
                           R"({"type":"process_exited","agent_id":"grok","session_id":"sess-acp-1","exit_code":3,"stderr_tail":"\nboom\n\u001b[31mbang\u001b[0m")"));
}

// Exit 0: only process_exited, no warning, no tail.
TEST_F(AcpProcessMonitorTest, CleanExitIsOnlyExited) {
  log::testing::CaptureLogs logs(log::Level::kWarn);
  auto process = start_child("exit 0");
  block_on(run_acp_process_monitor(inputs(process, {})));
  EXPECT_TRUE(logs.records().empty());
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_THAT(sent[0], ::testing::StartsWith(R"({"type":"process_exited","agent_id":"grok","session_id":"sess-acp-1","exit_code":0,"stderr_tail":null)"));
}

// The session let go of the child while it runs: the monitor ends the tree
// and reports None; a child taken out by the session ends the monitor
// silently.
TEST_F(AcpProcessMonitorTest, OrphanAndTakenChild) {
  log::testing::CaptureLogs logs(log::Level::kWarn);
  auto orphan = start_child("sleep 60");
  const auto pid = orphan.process.registration->child.pid;
  auto monitor = inputs(orphan, {});
  orphan.process = {};
  block_on(run_acp_process_monitor(monitor));
  EXPECT_TRUE(logs.contains(log::Level::kWarn, fmt::format("[acp g1] session handle dropped; terminating orphaned PID {}", pid)));
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[acp g1] grok child exited abnormally (code None)"));
  EXPECT_THAT(reports().at(0), ::testing::HasSubstr("grok acp exited unexpectedly (code None)"));
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);

  events->take();
  auto taken = start_child("sleep 60");
  auto child = block_on([](ChildSlot slot) -> boost::asio::awaitable<std::optional<process::ChildProcess>> {
    auto held = co_await slot->lock();
    co_return std::exchange(*held, std::nullopt);
  }(taken.process.child));
  block_on(run_acp_process_monitor(inputs(taken, {})));
  EXPECT_TRUE(reports().empty());
  (void)block_on(reap_owned_child(*child, "test", taken.process.registration.get()));
}

}  // namespace
}  // namespace qz::agents::acp
