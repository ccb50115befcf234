#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scaffold/install_command.hpp"
#include "support/result_matchers.hpp"

namespace qz::scaffold {
namespace {

// Both streams come back whole with the exit status; a failing exit is output.
TEST(RunInstallCommand, ReturnsBothStreamsAndTheStatus) {
  auto run = run_install_command("echo out; echo err >&2; exit 3", "/usr/bin:/bin");
  ASSERT_THAT(run, qz::testing::IsOk());
  EXPECT_EQ(run->status.code, 3);
  EXPECT_EQ(run->out, "out\n");
  EXPECT_EQ(run->err, "err\n");
}

// The given PATH is the child's, even when empty; the command runs in a
// session of its own.
TEST(RunInstallCommand, RunsWithTheGivenPathInItsOwnSession) {
  auto empty = run_install_command("printf '%s' \"$PATH\"", "");
  ASSERT_THAT(empty, qz::testing::IsOk());
  EXPECT_EQ(empty->out, "");
  auto session = run_install_command("/bin/ps -o sid= -p $$ ; echo $$", "/usr/bin:/bin");
  ASSERT_THAT(session, qz::testing::IsOk());
  std::istringstream lines(session->out);
  long sid = 0;
  long pid = 0;
  lines >> sid >> pid;
  EXPECT_EQ(sid, pid);
}

}  // namespace
}  // namespace qz::scaffold
