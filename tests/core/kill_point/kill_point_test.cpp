// A kill point ends the process with SIGKILL on the pass its variable names,
// and is passed through otherwise.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include "core/kill_point/kill_point.hpp"

namespace qz::core {
namespace {

// Each case runs in a freshly started child, which reads the variable anew.
class KillPointTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override { ::unsetenv("QUILLARBOR_KILL_AT"); }
};

TEST_F(KillPointTest, KillsOnTheNamedPassOfTheNamedStepOnly) {
  ::setenv("QUILLARBOR_KILL_AT", "flow.step#2", 1);
  EXPECT_EXIT(
      {
        kill_point("flow.other");
        kill_point("flow.step");
        kill_point("flow");
        kill_point("flow.step");
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  ::setenv("QUILLARBOR_KILL_AT", "flow.step", 1);
  EXPECT_EXIT(
      {
        kill_point("flow.step");
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
}

TEST_F(KillPointTest, PassesThroughWhenUnsetOrNamingAnotherStep) {
  for (const char* value : {"", "flow.other", "flow.step#3"}) {
    ::setenv("QUILLARBOR_KILL_AT", value, 1);
    EXPECT_EXIT(
        {
          kill_point("flow.step");
          kill_point("flow.step");
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << value;
  }
}

}  // namespace
}  // namespace qz::core
