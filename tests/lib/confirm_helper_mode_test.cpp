// `quillarbor --confirm` against the real executable: the application opens
// the terminal channel at start when it has no other way to ask, and the
// helper mode finds it there.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "lib/app_process.hpp"
#include "lib/command_list.hpp"

namespace qz::lib::testing {
namespace {

using ::testing::HasSubstr;

// A helper with no application to answer for says so, creates nothing and
// fails; stray arguments are refused.
TEST(ConfirmHelperMode, WithoutARunningApplicationItFailsAndCreatesNothing) {
  AppSandbox sandbox;
  sandbox.set_env("XDG_RUNTIME_DIR", (sandbox.root() / "run").string());
  {
    AppProcess helper(sandbox, {"--confirm"});
    EXPECT_EQ(helper.wait(), 1);
    EXPECT_THAT(helper.stdout_text(), HasSubstr("No running Quillarbor answers at " +
                                                (sandbox.root() / "run" / "quillarbor" / "confirm.sock").string()));
  }
  {
    AppProcess helper(sandbox, {"--confirm", "now"});
    EXPECT_EQ(helper.wait(), 2);
    EXPECT_EQ(helper.stderr_text(), "quillarbor --confirm takes no further arguments\n");
  }
  EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "run"));
  EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir()));
}

// Without a display or a confirm program the application listens on its
// owner-only socket; the helper connects and ends when the application does.
TEST(ConfirmHelperMode, HelperConnectsToTheRunningApplicationsChannel) {
  AppSandbox sandbox;
  const auto runtime = sandbox.root() / "run";
  std::filesystem::create_directories(runtime);
  sandbox.set_env("XDG_RUNTIME_DIR", runtime.string());
  AppProcess app(sandbox, {});
  ASSERT_TRUE(app.wait_for_bridge());
  const auto socket_path = runtime / "quillarbor" / "confirm.sock";
  struct stat info {};
  ASSERT_EQ(::lstat(socket_path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  AppProcess helper(sandbox, {"--confirm"});
  // Connected once the banner is out; then the application goes away.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (helper.stdout_text().find("stop with Ctrl-C") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  app.send_signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_THAT(helper.stdout_text(), HasSubstr("Quillarbor closed the confirmation channel.\n"));
  EXPECT_THAT(read_text_file(sandbox.log_file()), HasSubstr("[confirm] confirmations are answered by terminal channel at " +
                                                            socket_path.string()));
}

// Who answers is fixed by the environment at start: no command of the
// interface's surface can choose or answer a confirmation.
TEST(ConfirmHelperMode, NoCommandReachesTheConfirmer) {
  for (const auto& row : command_list()) {
    EXPECT_EQ(row.name.find("confirm"), std::string_view::npos) << row.name;
  }
}

}  // namespace
}  // namespace qz::lib::testing
