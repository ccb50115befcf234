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
  const auto give_up = std::chrono::steady_clock::now() + 5s;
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

// Catches a limit that stops applying once the direct child exits: a
// grandchild that keeps writing into the inherited pipe held the call for as
// long as it wrote, and survived it.
TEST(ProbeChild, LimitCoversDescendantsHoldingThePipe) {
  qz::testing::ScopedTempDir dir;
  const auto pid_file = dir.path() / "writer.pid";
  // `yes` writes without pause into the inherited error pipe (a loop of
  // sleeps could go quiet long enough on a loaded machine to count as done).
  const auto outcome =
      run_sh("yes tick >&2 & echo $! > '" + pid_file.string() + "'; echo started; exit 0", 1000ms);
  EXPECT_EQ(outcome.kind, ProbeOutcome::Kind::kTimedOut);
  EXPECT_EQ(outcome.out, "started\n");
  EXPECT_TRUE(outcome.err.starts_with("tick\n"));
  const pid_t writer = read_pid(pid_file);
  ASSERT_GT(writer, 0);
  EXPECT_TRUE(process_ended(writer)) << "the writer was killed with the group";
}

// Catches a probe that waits out the limit for a silent descendant that only
// holds the pipe, or that loses what the child printed.
TEST(ProbeChild, QuietDescendantDoesNotHoldTheCall) {
  const auto outcome = run_sh("sleep 5 & echo answer; echo note >&2; exit 3", 3000ms);
  EXPECT_EQ(outcome.kind, ProbeOutcome::Kind::kExited);
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.out, "answer\n");
  EXPECT_EQ(outcome.err, "note\n");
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
