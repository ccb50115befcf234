/*
 * Runs the row lookups and counts for sessions, attempts, merge operations and attestations
 * against a real SQLite database. Tests add rows as SQL text and then call the reads directly on
 * the fixture's connection. A keyed read returns a result holding an optional: a missing row is a
 * success with nothing in it, while a column of the wrong storage class is an error. Rows that the
 * schema would refuse are stored by switching the matching check off first.
 */
#include "orchestration/records/row_reads.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records_fixture.hpp"
#include "storage/records/managed_session_binding.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasValue;
using ::qz::testing::IsOk;

// Each test starts with run r1 and two sessions. r1 is seeded in the constructor because the
// attempts added later refer to it.
class RowReads : public testing::RecordsDatabase {
 protected:
  RowReads() {
    seed_run("r1");
    // s-open is stored with the status Closed, differing from s-closed only by its capital, which
    // makes it the near miss for the closed check. Its NULL worktree_path gives the workspace read
    // an empty column to decode.
    sql("INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path) VALUES "
        "('s-closed', 'a', '/p', 'closed', 'now', 'worktree', '/w'), ('s-open', 'b', '/p', 'Closed', 'now', "
        "'shared', NULL)");
  }
  // The session goes into the SQL unquoted so that the default can be the keyword NULL; a real id
  // must bring its own quotes, as in 's-step'. The row id joins node and number: build and 1 give
  // build1.
  void attempt(std::string_view node, int number, std::string_view status, std::string_view session = "NULL") {
    sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, session_id, created_at, "
        "updated_at) VALUES ('" +
        std::string(node) + std::to_string(number) + "', 'r1', '" + std::string(node) + "', " + std::to_string(number) +
        ", '" + std::string(status) + "', " + std::string(session) + ", 1, 1)");
  }
};

TEST_F(RowReads, KeyedReadsYieldAbsenceAndSessionsDecode) {
  EXPECT_THAT(read_session_closed(*connection_, "s-closed"), HasValue(std::optional<bool>(true)));
  EXPECT_THAT(read_session_closed(*connection_, "s-open"), HasValue(std::optional<bool>(false)));  // exact text
  EXPECT_THAT(read_session_closed(*connection_, "missing"), HasValue(std::optional<bool>()));
  // The outer value says that the query worked, the inner one that a row was found. The status
  // comes back as stored, capital included.
  auto workspace = read_session_workspace(*connection_, "s-open");
  ASSERT_TRUE(workspace.has_value() && workspace->has_value());
  EXPECT_EQ(**workspace, (SessionWorkspaceRow{"/p", "shared", std::nullopt, std::nullopt, "Closed"}));
  const AttemptKey key{"r1", "build", 1};
  // No rows match these keys, so the lookups succeed with an empty optional and the existence
  // check with a plain false.
  EXPECT_THAT(read_merge_intent(*connection_, key), HasValue(std::optional<MergeIntentRow>()));
  EXPECT_THAT(read_command_execution(*connection_, "h"), HasValue(std::optional<CommandExecutionRow>()));
  EXPECT_THAT(read_definition_plan(*connection_, "d"), HasValue(std::optional<DefinitionPlanRow>()));
  EXPECT_THAT(read_managed_session(*connection_, "s"), HasValue(std::optional<ManagedSessionRow>()));
  EXPECT_THAT(merge_operation_exists(*connection_, key), HasValue(false));
}

TEST_F(RowReads, MergeProofNeedsItsAttemptRow) {
  sql("PRAGMA foreign_keys = OFF");
  sql("INSERT INTO orchestration_merge_operations (operation_key, run_id, step_id, attempt, source_branch, "
      "target_branch, source_sha, target_sha, status, created_at) VALUES ('k1', 'r1', 'build', 1, 'feat', 'main', "
      "'s1', 't1', 'intent', 9), ('k2', 'r1', 'ghost', 1, 'f', 'main', 's', 't', 'completed', 9)");
  attempt("build", 1, "merging");
  EXPECT_THAT(read_managed_merge_proof(*connection_, {"r1", "build", 1}),
              HasValue(std::optional<ManagedMergeProofRow>(
                  ManagedMergeProofRow{"feat", "s1", "main", "t1", "intent", std::nullopt, std::nullopt})));
  // Without an attempt row the proof is empty, yet the two reads below still find k2. An empty
  // proof therefore does not mean that no merge operation was recorded.
  EXPECT_THAT(read_managed_merge_proof(*connection_, {"r1", "ghost", 1}),
              HasValue(std::optional<ManagedMergeProofRow>()));
  EXPECT_THAT(read_merge_intent(*connection_, {"r1", "ghost", 1}),
              HasValue(std::optional<MergeIntentRow>(MergeIntentRow{"k2", "f", "main", "s", "t", "completed", {}})));
  EXPECT_THAT(merge_operation_exists(*connection_, {"r1", "ghost", 1}), HasValue(true));
}

// A cost stored as INTEGER 0 widens to 0.0; a token count stored as REAL is refused.
TEST_F(RowReads, AttestationColumnsByStorageClass) {
  attempt("build", 1, "running");
  attempt("test", 1, "running");
  sql("INSERT INTO orchestration_agent_terminal_attestations (run_id, step_id, attempt, session_id, output_json, "
      "cost_usd, input_tokens, output_tokens, created_at) VALUES ('r1', 'build', 1, 'sa', '{}', 0, 10, 20, 1)");
  // The bypass is needed for the 1.5 tokens and is switched off right after, as it would otherwise
  // hold for the rest of the connection. SQLite keeps 1.5 as REAL even in an INTEGER column,
  // because converting it would lose the fraction.
  sql("PRAGMA ignore_check_constraints = ON");
  sql("INSERT INTO orchestration_agent_terminal_attestations (run_id, step_id, attempt, session_id, output_json, "
      "cost_usd, input_tokens, output_tokens, created_at) VALUES ('r1', 'test', 1, 'sb', '{}', 0.5, 1.5, 2, 1)");
  sql("PRAGMA ignore_check_constraints = OFF");
  auto attested = read_attempt_terminal_attestation(*connection_, {"r1", "build", 1});
  ASSERT_THAT(attested, IsOk());
  ASSERT_TRUE(attested->has_value());
  // The row is a tuple read by position, so a column added in front of these shifts the indexes.
  EXPECT_EQ(std::get<4>(**attested), 0.0);
  EXPECT_TRUE(std::get<5>(**attested));
  // The session is part of the key: the attempt was attested by sa, so asking for another session
  // finds nothing.
  EXPECT_THAT(read_session_terminal_usage(*connection_, {"r1", "build", 1}, "other"),
              HasValue(std::optional<SessionTerminalUsageRow>()));
  // The index in the message is the zero-based position in the query, so reordering the selected
  // columns changes the expected text.
  auto real_tokens = read_session_terminal_attestation(*connection_, {"r1", "test", 1}, "sb");
  ASSERT_FALSE(real_tokens.has_value());
  EXPECT_EQ(real_tokens.error().message, "Invalid column type Real at index: 5, name: input_tokens");
}

TEST_F(RowReads, CountsAndTheSessionBinding) {
  attempt("a", 1, "failed");
  attempt("a", 2, "succeeded");
  attempt("b", 1, "skipped");
  attempt("c", 1, "succeeded");
  attempt("c", 2, "running", "'s-step'");
  // Only the highest attempt of each node matters: a ended as succeeded at 2, b as skipped at 1,
  // and c is running at 2. Skipped counts as finished and the failed first try of a is superseded,
  // which leaves 1.
  EXPECT_THAT(count_unfinished_latest_attempts(*connection_, "r1"), HasValue(std::int64_t{1}));
  sql("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at, "
      "settled_at) VALUES ('m1', 'r1', 'a', 1, 'agent_turn', 1, NULL), ('m2', 'r1', 'a', 1, 'private_review', 1, 5)");
  EXPECT_THAT(count_run_durable_effects(*connection_, "r1"), HasValue(RunDurableEffectsRow{1, 0, 0}));
  EXPECT_THAT(managed_agent_turn_exists(*connection_, "m1", {"r1", "a", 1}), HasValue(true));
  EXPECT_THAT(managed_agent_turn_exists(*connection_, "m2", {"r1", "a", 1}), HasValue(false));
  // A settled managed session or a step attempt still binds its session.
  EXPECT_THAT(storage::find_managed_session_binding(*connection_, "m2"), HasValue(true));
  EXPECT_THAT(storage::find_managed_session_binding(*connection_, "s-step"), HasValue(true));
  // A row in sessions alone binds nothing; s-closed is named by neither a managed session nor an
  // attempt.
  EXPECT_THAT(storage::find_managed_session_binding(*connection_, "s-closed"), HasValue(false));
}

}  // namespace
}  // namespace qz::orchestration
