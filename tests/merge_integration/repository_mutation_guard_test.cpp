/*
 * Exercises the guards that refuse repository and session writes while a supervised integration is
 * active. The first half asks the database-backed guards about two seeded runs and turns a refusal
 * into a git error record. The second half moves the switch through garbled, off and on, and also
 * feeds the refuse_ functions results that were read beforehand. The switch is shared state, so
 * the order of the set calls decides what each later expectation means.
 */
#include "merge_integration/repository_mutation_guard.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "core/json/codec.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/supervised_git_switch.hpp"

namespace qz::merge_integration {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;

// An active supervised integration of /p whose source worktree is /wt owns
// both, and its current session; a finished run owns nothing.
TEST(RepositoryMutationGuardTest, ActiveRunsOwnTheirProjectAndSourceWorktree) {
  // Freshly built, the fixture leaves supervision on, as the refusals before the first set call
  // require.
  qz::testing::SupervisedGitSwitchFixture switch_on;
  qz::testing::ScopedTempDir dir;
  auto database = storage::open_main_database((dir.path() / "main.db").string());
  ASSERT_THAT(database, IsOk());
  // Seeds two runs that differ in status: mi1 is active and mi2 completed. Their key columns
  // differ from the paths, so the lookups below succeed on the plain paths.
  auto seeded = database->with_connection([](storage::Connection& connection) -> Result<void> {
    if (auto done = connection.execute_batch(R"sql(
INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, current_session_id,
    project_path, project_path_key, source_worktree_path, source_worktree_key, source_branch, base_branch,
    intent, status, payload_json, created_at, updated_at)
  VALUES ('mi1', 1, 1, 's1', 's1', '/p', '/pk', '/wt', '/wk', 'feature', 'main', 'finish_branch', 'active',
          '{"runId":"mi1"}', 't', 't'),
         ('mi2', 1, 1, 's2', 's2', '/done', '/dk', '/dwt', '/dwk', 'f', 'main', 'finish_branch', 'completed',
          '{"runId":"mi2"}', 't', 't');
)sql");
        !done.has_value()) {
      // Carries the storage message over into an AppError, so a broken insert fails the IsOk check
      // below with its cause.
      return fail(AppError::database(done.error().message));
    }
    return {};
  });
  ASSERT_THAT(seeded, IsOk());
  const std::string refusal =
      "Supervised Git integration mi1 owns this repository/worktree. Continue or safely cancel its persistent receipt "
      "before running another repository write.";
  EXPECT_THAT(guard_repository_mutation(*database, "/p"), HasError(refusal));
  EXPECT_THAT(guard_repository_mutation(*database, "/wt"), HasError(refusal));
  // The row for /done exists but is completed, so it is the status that releases the path;
  // /elsewhere has no row at all.
  EXPECT_THAT(guard_repository_mutation(*database, "/done"), IsOk());
  EXPECT_THAT(guard_repository_mutation(*database, "/elsewhere"), IsOk());
  EXPECT_THAT(guard_session_mutation(*database, "s1"),
              HasError("Supervised Git integration mi1 owns this session. Continue or safely cancel its persistent "
                       "receipt before changing the session."));
  EXPECT_THAT(guard_session_mutation(*database, "s2"), IsOk());
  // Session ids are compared exactly, so S1 is not the owned s1.
  EXPECT_THAT(guard_session_mutation(*database, "S1"), IsOk());

  // A refused write fails with one record: the fixed sentence, the refusal
  // whole as raw, and an empty (never absent) file list.
  auto refused = guard_repository_mutation(*database, "/wt");
  // Stops here on an unexpected success, because error() may only be read from a failed result.
  ASSERT_FALSE(refused.has_value());
  const git::GitOpError record = receipt_no_longer_authorizes(refused.error(), "the Team checkpoint");
  EXPECT_EQ(record, (git::GitOpError{git::GitOpErrorKind::kBranchMismatch,
                                     "The supervised integration receipt no longer authorizes the Team checkpoint. "
                                     "Nothing was changed.",
                                     refusal,
                                     {}}));
  // Pins the encoded text in full: the field order, the kind as branchMismatch and files as an
  // empty array.
  EXPECT_EQ(json::encode_text(record),
            R"({"kind":"branchMismatch","message":"The supervised integration receipt no longer authorizes the Team )"
            R"(checkpoint. Nothing was changed.","raw":")" +
                refusal + R"(","files":[]})");

  // An unreadable switch may hide an "on": the ledger is asked as if it were.
  switch_on.set(qz::testing::SupervisedGitSwitchFixture::State::kGarbled);
  // The path lies below /wt, so this also shows that ownership covers the contents of a worktree
  // and not just its root.
  EXPECT_THAT(guard_repository_mutation(*database, "/wt/src/file.txt"), HasError(refusal));
  // Switched off, every path and every session passes even while rows are
  // active, and so do the verdicts on rows read beforehand, a failed read
  // included: nothing asks the ledger.
  switch_on.set(qz::testing::SupervisedGitSwitchFixture::State::kOff);
  EXPECT_THAT(guard_repository_mutation(*database, "/wt"), IsOk());
  EXPECT_THAT(guard_session_mutation(*database, "s1"), IsOk());
  using Entries = std::vector<storage::ActiveMergeIntegrationEntry>;
  // An entry as a caller would hold it after reading the ledger. With decoded empty and a decode
  // failure set, it still owns /p once the switch is on.
  const Result<Entries> read_runs(
      Entries{{.run_id = "mi1",
               .current_session_id = "s1",
               .project_path = "/p",
               .source_worktree_path = "/wt",
               .project_path_key = "/pk",
               .source_worktree_key = "/wk",
               .decoded = std::nullopt,
               .decode_failure = "gone",
               .revision = 1}});
  // Stands for a ledger read that failed, where the owner is unknown.
  const Result<Entries> failed_runs(fail(AppError::database("gone")));
  EXPECT_THAT(refuse_owned_repository(read_runs, "/p"), IsOk());
  EXPECT_THAT(refuse_owned_repository(failed_runs, "/p"), IsOk());
  using SessionOwner = Result<std::optional<std::string>>;
  // The outer Result tells whether the lookup worked and the inner optional whether an owner was
  // found. With the switch off, neither a found owner nor a failed lookup refuses.
  EXPECT_THAT(refuse_owned_session(SessionOwner(std::optional<std::string>("mi1")), "s1"), IsOk());
  EXPECT_THAT(refuse_owned_session(SessionOwner(fail(AppError::database("gone"))), "s1"), IsOk());
  // The same two values are judged again and now refuse, so the switch is consulted at the verdict
  // and not when the rows were read.
  switch_on.set(qz::testing::SupervisedGitSwitchFixture::State::kOn);
  EXPECT_THAT(refuse_owned_repository(read_runs, "/p"), HasError(refusal));
  // With supervision on, a failed read refuses the write, since ownership could not be ruled out.
  EXPECT_THAT(refuse_owned_repository(failed_runs, "/p"),
              qz::testing::HasErrorContaining("Couldn't inspect supervised integration ownership: "));
}

}  // namespace
}  // namespace qz::merge_integration
