// The helper body in-process, for the outcomes the real executable cannot be
// steered into: a missing shell and a short attach wait.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "orchestration/command_gate_helper.hpp"

namespace qz::orchestration {
namespace {

struct GateTestPipe {
  GateTestPipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~GateTestPipe() {
    if (fds[1] >= 0) ::close(fds[1]);
    // The helper closes the read end itself.
  }
  int fds[2] = {-1, -1};
};

// Catches a shell start failure reported as some other exit code.
TEST(CommandGateHelper, ShellThatCannotStartGives126) {
  GateTestPipe barrier;
  ASSERT_EQ(::write(barrier.fds[1], "1", 1), 1);
  ::testing::internal::CaptureStderr();
  int code = run_command_gate_helper("fd:" + std::to_string(barrier.fds[0]), "exit 0",
                                     GateHelperOptions{std::chrono::milliseconds(1000), "/nonexistent/sh"});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 126);
  EXPECT_EQ(err, "Cannot start command gate shell after Job Object attachment: No such file or directory (os error 2)\n");
  EXPECT_EQ(::fcntl(barrier.fds[0], F_GETFD), -1) << "the barrier is closed before the shell starts";
}

// Catches a wait that ignores its limit.
TEST(CommandGateHelper, UnsignalledBarrierTimesOutWith124) {
  GateTestPipe barrier;
  ::testing::internal::CaptureStderr();
  auto started = std::chrono::steady_clock::now();
  int code = run_command_gate_helper("fd:" + std::to_string(barrier.fds[0]), "exit 0",
                                     GateHelperOptions{std::chrono::milliseconds(100), "/bin/sh"});
  auto waited = std::chrono::steady_clock::now() - started;
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 124);
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(2));
  EXPECT_EQ(err, "Command gate parent did not attach the helper before the safety timeout\n");
}

}  // namespace
}  // namespace qz::orchestration
