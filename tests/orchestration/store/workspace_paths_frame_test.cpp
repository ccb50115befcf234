#include "orchestration/store/workspace_paths_frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;

// Run r with step s; one closed worktree session whose path text a test
// rewrites between the resolution and the transaction.
class WorkspacePathsFrame : public testing::StoreDatabase {
 protected:
  WorkspacePathsFrame() {
    std::filesystem::create_directory(dir_.path() / "wt");
    worktree_ = std::filesystem::canonical(dir_.path() / "wt").string();
    seed_run("r", "running");
    seed_attempt("r", "s", 1, "running");
    sql("INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path) VALUES ('s1', "
        "'n', '/p', 'closed', 'now', 'worktree', '" +
        worktree_ + "')");
  }

  // Runs the frame; `moves` rewrites the session's path text during that many
  // of its transactions, and the operation answers the worktree's resolved form.
  Result<std::string> run_frame(int moves) {
    int key_reads = 0;
    auto read_key = [&](storage::Connection& connection) -> Result<std::optional<CommandWorkspaceKey>> {
      // Even reads are the transaction's; the odd ones come before the resolution.
      if (++key_reads % 2 == 0 && moves > 0) {
        --moves;
        QZ_TRY(auto changed, storage::with_context(
                                 connection.execute("UPDATE sessions SET worktree_path = worktree_path || '/.'"), ""));
        (void)changed;
      }
      return CommandWorkspaceKey{"r", "s", 1};
    };
    static constexpr StoreContexts kContexts{.begin = "Begin test failed", .commit = "Commit test failed"};
    return in_transaction_with_workspace_paths(
        *database_, kContexts, read_key,
        [&](storage::Connection& connection, StoreCommit&, const CommandWorkspacePaths& paths) -> Result<std::string> {
          ++operations_;
          auto stored = storage::with_context(
              connection.query_value<std::string>("SELECT worktree_path FROM sessions WHERE id = 's1'"), "");
          if (!stored) return fail(stored.error());
          auto canonical = paths.canonical(stored->value_or(""));
          if (!canonical) return fail(invalid_orchestration_request(canonical.error()));
          return *canonical;
        });
  }

  std::string worktree_;
  int operations_ = 0;
};

TEST_F(WorkspacePathsFrame, MovedPathsAreResolvedAfreshThenRefused) {
  EXPECT_THAT(run_frame(1), HasValue(worktree_));
  EXPECT_EQ(operations_, 1);
  EXPECT_THAT(run_frame(3),
              HasError("Database error: Invalid orchestration request: " + std::string(kCommandWorkspaceMoved)));
  EXPECT_EQ(operations_, 1);
}

}  // namespace
}  // namespace qz::orchestration
