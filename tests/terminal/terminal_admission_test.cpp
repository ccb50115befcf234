#include "terminal/terminal_admission.hpp"

#include <gtest/gtest.h>

#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/result_matchers.hpp"
#include "support/supervised_git_switch.hpp"
#include "terminal/terminal_creation.hpp"
#include "terminal/terminal_fixture.hpp"

namespace qz::terminal {
namespace {

namespace fs = std::filesystem;

// An active supervised integration owns the project at `project` and the
// session s-int.
class TerminalAdmissionTest : public testing::TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    fs::create_directories(project_);
    fs::create_directories(elsewhere_);
    auto seeded = state_.database->with_connection([this](storage::Connection& connection) -> Result<void> {
      const std::string path = project_.string();
      auto done = connection.execute_batch(
          "INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, "
          "current_session_id, project_path, project_path_key, source_worktree_path, source_worktree_key, "
          "source_branch, base_branch, intent, status, payload_json, created_at, updated_at) VALUES ('mi1', 1, 1, "
          "'s-int', 's-int', '" +
          path + "', '" + path +
          "', '/wt', '/wk', 'feature', 'main', 'finish_branch', 'active', "
          "'{\"runId\":\"mi1\"}', 't', 't');");
      if (!done.has_value()) return fail(AppError::database(done.error().message));
      return {};
    });
    ASSERT_TRUE(seeded.has_value()) << seeded.error().display();
    state_.live_sessions.lock()->emplace("s-live", agents::LiveSessionRecord{project_.string(), {}, {}});
  }

  Result<TerminalInfo, std::string> create_admitted(const std::string& session, const fs::path& cwd) {
    TerminalSpawnRequest request{.session_id = session, .cwd = cwd.string(), .shell = "/bin/sh"};
    return run(create_terminal(pool_, app_, admission_, state_.live_sessions, std::move(request), "Terminal"));
  }

  // The guards consult the ledger only with supervised integration on.
  qz::testing::SupervisedGitSwitchFixture supervised_switch_;
  const fs::path project_ = work_.path() / "project";
  const fs::path elsewhere_ = work_.path() / "elsewhere";
  const std::string repository_refusal =
      "Supervised Git integration mi1 owns this repository/worktree. Continue or safely cancel its persistent receipt "
      "before running another repository write.";
};

// Creation and input are refused in an owned repository (by the working
// folder, or by the live session's project) and for an owned session; the
// lock is let go with each refusal, and an unrelated terminal goes ahead.
TEST_F(TerminalAdmissionTest, SupervisedIntegrationRefusesCreationAndInput) {
  EXPECT_THAT(create_admitted("s-free", project_), qz::testing::HasError(repository_refusal));
  EXPECT_THAT(create_admitted("s-live", elsewhere_), qz::testing::HasError(repository_refusal));
  EXPECT_THAT(create_admitted("s-int", elsewhere_),
              qz::testing::HasError("Supervised Git integration mi1 owns this session. Continue or safely cancel its "
                                    "persistent receipt before changing the session."));
  EXPECT_TRUE(pool_.terminal_workdirs.try_lock().value()->empty());

  auto admitted = create_admitted("s-free", elsewhere_);
  ASSERT_TRUE(admitted.has_value()) << admitted.error();
  EXPECT_EQ(json::encode_text(*admitted),
            R"({"id":")" + admitted->id + R"(","session_id":"s-free","name":"Terminal"})");
  ASSERT_TRUE(input(admitted->id, "echo ok\r").has_value());
  EXPECT_TRUE(wait_output(admitted->id, "ok\r\n"));

  // Started before the integration took the project: its input is refused.
  auto unguarded = create("s-old", project_.string());
  ASSERT_TRUE(unguarded.has_value());
  EXPECT_THAT(input(*unguarded, "touch written\r"), qz::testing::HasError(repository_refusal));
  EXPECT_THAT(input(*unguarded, ""), qz::testing::HasError(repository_refusal));
  EXPECT_FALSE(fs::exists(project_ / "written"));

  // A blank folder of an unknown session asks no repository guard.
  auto admit_blank = [this]() -> boost::asio::awaitable<bool> {
    auto admitted =
        co_await await_worktree_lifecycle_for_terminal(std::string("  "), "s-unknown", admission_, state_.live_sessions);
    co_return admitted.has_value();
  };
  EXPECT_TRUE(run(admit_blank()));
}

}  // namespace
}  // namespace qz::terminal
