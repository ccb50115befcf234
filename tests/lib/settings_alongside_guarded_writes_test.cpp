// Settings saved while guarded file writes run, through the bridge of a
// running core: every save forgets the cached supervised Git switch while
// the writes' ownership guard reads it on the blocking pool. Under
// ThreadSanitizer the core reports any unsynchronised access to that cache,
// which fails the test (see app_process.hpp).

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/json/writer.hpp"
#include "lib/app_process.hpp"
#include "support/git_repo.hpp"
#include "support/sanitizer_build.hpp"

namespace qz::lib::testing {
namespace {

constexpr int kRounds = 40;

std::string quoted(const std::string& text) {
  std::string out;
  json::write_escaped_string(out, text);
  return out;
}

// The status of one call; 0 once the core takes no more connections (it
// stops at its first race report).
int status_of(const AppProcess::Bridge& bridge, const std::string& command, const std::string& arguments,
              int timeout_seconds) {
  try {
    return AppProcess::invoke(bridge, command, arguments, timeout_seconds).status;
  } catch (const boost::system::system_error&) {
    return 0;
  }
}

// The race between a settings save and a guarded write's switch read: both
// sides answer every call, and the core neither dies nor reports.
TEST(SettingsAlongsideGuardedWritesTest, SavesAndGuardedWritesRunTogether) {
  qz::testing::GitRepo repo;
  repo.commit_file("README.md", "hello\n");
  AppSandbox sandbox;
  AppProcess app(sandbox, {});
  const auto bridge = app.wait_for_bridge(std::chrono::seconds(15) * qz::testing::kSanitizerTimeScale);
  ASSERT_TRUE(bridge.has_value());
  constexpr int kTimeout = 10 * qz::testing::kSanitizerTimeScale;
  // A task list names the repository: it is an open project, where file
  // writes may go.
  const auto opened = AppProcess::invoke(*bridge, "save_project_task",
                                         R"({"task":{"id":"t1","projectPath":)" + quoted(repo.path().string()) +
                                             R"(,"title":"T","details":"","status":"todo","orderIndex":0,)"
                                             R"("completedAt":null,"completionPercent":null,"createdAt":0,)"
                                             R"("updatedAt":0}})",
                                         kTimeout);
  ASSERT_EQ(opened.status, 200) << opened.body;

  const std::string file = quoted((repo.path() / "notes.txt").string());
  std::vector<int> save_statuses;
  std::vector<int> write_statuses;
  std::thread saver([&] {
    for (int round = 0; round < kRounds; ++round) {
      const std::string on = round % 2 == 0 ? "true" : "false";
      save_statuses.push_back(
          status_of(*bridge, "update_settings", R"({"settings":{"supervisedGitIntegration":)" + on + "}}", kTimeout));
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    write_statuses.push_back(status_of(*bridge, "write_file_content",
                                       R"({"filePath":)" + file + R"(,"content":"round )" + std::to_string(round) +
                                           R"(\n"})",
                                       kTimeout));
  }
  saver.join();

  EXPECT_EQ(save_statuses, std::vector<int>(kRounds, 200));
  EXPECT_EQ(write_statuses, std::vector<int>(kRounds, 200));
  EXPECT_EQ(qz::testing::read_text_file(repo.path() / "notes.txt"), "round " + std::to_string(kRounds - 1) + "\n");
  app.send_signal(SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(20) * qz::testing::kSanitizerTimeScale), 0) << app.stderr_text();
}

}  // namespace
}  // namespace qz::lib::testing
