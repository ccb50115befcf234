#include "agents/process/probe_child.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/scoped_temp_dir.hpp"

namespace qz::agents {
namespace {

using namespace std::chrono_literals;

ProbeOutcome run_sh(const std::string& script, std::chrono::milliseconds limit) {
  return run_probe_child({{"/bin/sh", "-c", script}, std::nullopt, limit});
}

// True once `pid` is gone or a zombie (whoever adopted it may not reap it).
bool process_ended(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto state_at = text.rfind(')');
    if (state_at != std::string::npos && text.size() > state_at + 2 && text[state_at + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = -1;
  in >> pid;
  return pid;
}

// Catches a probe whose answer waits for, or leaves behind, a descendant
// that keeps writing into the inherited pipe after the child exited: the
// call held on for as long as it wrote (until the limit), and it survived.
TEST(ProbeChild, AnAnswerEndsADescendantHoldingThePipe) {
  qz::testing::ScopedTempDir dir;
  const auto pid_file = dir.path() / "writer.pid";
  // `yes` writes without pause into the inherited error pipe (a loop of
  // sleeps could go quiet long enough on a loaded machine to count as done).
  const auto outcome =
      run_sh("yes tick >&2 & echo $! > '" + pid_file.string() + "'; echo started; exit 0", 60'000ms);
  EXPECT_EQ(outcome.kind, ProbeOutcome::Kind::kExited);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, "started\n");
  const pid_t writer = read_pid(pid_file);
  ASSERT_GT(writer, 0);
  EXPECT_TRUE(process_ended(writer)) << "the writer was killed with the group";
}

// Catches a probe that waits out the limit for a silent descendant that only
// holds the pipe, that loses what the child printed, or that leaves the
// descendant running once the child answered (also one that left the
// child's session: it carries the tree's mark).
TEST(ProbeChild, AnAnswerEndsEveryDescendantAndKeepsTheOutput) {
  qz::testing::ScopedTempDir dir;
  const auto in_group = dir.path() / "in-group.pid";
  const auto own_session = dir.path() / "own-session.pid";
  const auto outcome = run_sh("sleep 300 & echo $! > '" + in_group.string() + "'; setsid sleep 300 </dev/null " +
                                  ">/dev/null 2>&1 & echo $! > '" + own_session.string() +
                                  "'; echo answer; echo note >&2; exit 3",
                              60'000ms);
  EXPECT_EQ(outcome.kind, ProbeOutcome::Kind::kExited);
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.out, "answer\n");
  EXPECT_EQ(outcome.err, "note\n");
  for (const auto& file : {in_group, own_session}) {
    const pid_t left = read_pid(file);
    ASSERT_GT(left, 0);
    EXPECT_TRUE(process_ended(left)) << file.filename();
  }
}

// Catches a probe that is not in the ownership records while it runs, or
// whose record outlives it: the child sees its own record, and once it has
// been reaped none is left.
TEST(ProbeChild, AProbeGivenAKindIsRegisteredWhileItRuns) {
  qz::testing::ScopedTempDir dir;
  qz::testing::ScopedEnv data("QUILLARBOR_APP_DATA_DIR", (dir.path() / "data").string());
  const auto records = dir.path() / "data" / "process-ownership" / "v1";
  const auto outcome = run_probe_child({.argv = {"/bin/sh", "-c", "cat \"$0\"/*.json", records.string()},
                                        .time_limit = 60'000ms,
                                        .registered_as = OwnedProcessKind::kClaudeAuthProbe});
  ASSERT_EQ(outcome.kind, ProbeOutcome::Kind::kExited) << outcome.error;
  EXPECT_EQ(outcome.registration_error, std::nullopt);
  EXPECT_EQ(outcome.release_error, std::nullopt);
  EXPECT_NE(outcome.out.find("\"kind\": \"claude_auth_probe\""), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("\"pid\": " + std::to_string(outcome.pid)), std::string::npos) << outcome.out;
  EXPECT_TRUE(std::filesystem::is_empty(records));
}

// Catches output kept without a bound, and a cap that stops the reading
// (the child would block on a full pipe and run into the limit).
TEST(ProbeChild, OutputIsCappedAndTheChildIsDrained) {
  const auto outcome = run_sh("head -c 3000000 /dev/zero; echo done >&2", 10'000ms);
  EXPECT_EQ(outcome.kind, ProbeOutcome::Kind::kExited);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out.size(), static_cast<std::size_t>(1024 * 1024));
  EXPECT_EQ(outcome.err, "done\n");
}

// Catches a limit that kills only the direct child and leaves its group.
TEST(ProbeChild, LimitKillsTheWholeGroupOfARunningChild) {
  qz::testing::ScopedTempDir dir;
  const auto pid_file = dir.path() / "sleeper.pid";
  const auto outcome = run_sh("sleep 30 & echo $! > '" + pid_file.string() + "'; exec sleep 30", 200ms);
  EXPECT_EQ(outcome.kind, ProbeOutcome::Kind::kTimedOut);
  const pid_t sleeper = read_pid(pid_file);
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(process_ended(sleeper));
}

}  // namespace
}  // namespace qz::agents
