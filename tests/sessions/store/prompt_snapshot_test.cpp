// The prompt's one-statement read against the reads of each record.
#include "sessions/store/prompt_snapshot.hpp"

#include "storage/connection.hpp"
#include "storage/records/managed_session_binding.hpp"
#include "storage/records/team_runs.hpp"
#include "support/records_file.hpp"

namespace qz::sessions {
namespace {

using ::qz::testing::RecordsFile;

std::optional<PromptSnapshot> snapshot_of(RecordsFile& file, std::string_view id, bool read_binding) {
  std::optional<PromptSnapshot> snapshot;
  (void)file.db.with_connection([&](storage::Connection& c) -> Result<void> {
    snapshot = read_prompt_snapshot_without_integration_run(c, id, read_binding);
    return {};
  });
  return snapshot;
}

// Bound by each orchestration table or by none, in a Team or not, marked or
// not, or unknown: the same answers as the reads one by one.
TEST(PromptSnapshot, AnswersAsTheRecordsReadOneByOne) {
  RecordsFile file;
  for (const char* id : {"managed", "attempt", "review", "member", "plain"}) file.session(id);
  // The rows stand alone: the runs they would name play no part in the read.
  file.sql(
      "PRAGMA foreign_keys = OFF;"
      "INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) "
      "VALUES ('managed', 'r1', 'st1', 1, 'agent_turn', 0);"
      "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, session_id, created_at, "
      "updated_at) VALUES ('a1', 'r1', 'n1', 1, 'running', 'attempt', 0, 0);"
      "INSERT INTO orchestration_review_executions (execution_id, run_id, step_id, attempt, gate_id, session_id, "
      "source_sha, target_sha, target_branch, status, created_at) "
      "VALUES ('e1', 'r1', 'st1', 1, 'g1', 'review', 'a', 'b', 'main', 'reserved', 0);"
      "UPDATE sessions SET team_run_id = 'tr', team_role = 'worker', had_activity = 1 WHERE id = 'member'");
  for (const char* id : {"managed", "attempt", "review", "member", "plain", "nope"}) {
    for (const bool read_binding : {true, false}) {
      SCOPED_TRACE(std::string(id) + (read_binding ? " with binding" : ""));
      auto snapshot = snapshot_of(file, id, read_binding);
      ASSERT_TRUE(snapshot.has_value());
      if (read_binding) {
        const bool bound = std::string_view(id) == "managed" || std::string_view(id) == "attempt" ||
                           std::string_view(id) == "review";
        EXPECT_EQ(snapshot->orchestration_binding, bound);
        EXPECT_EQ(snapshot->orchestration_binding, *storage::find_managed_session_binding(file.db, id));
      } else {
        EXPECT_EQ(snapshot->orchestration_binding, std::nullopt);
      }
      EXPECT_EQ(snapshot->team_role, *storage::get_session_team_role(file.db, id));
      EXPECT_EQ(snapshot->had_activity, std::string_view(id) == "member");
    }
  }
}

// Any active supervised integration run, whoever it owns, and a Team column
// that cannot be decoded leave the reads to the records' own.
TEST(PromptSnapshot, NothingWhileARunIsActiveOrAValueFails) {
  RecordsFile file;
  file.session("s1");
  file.session("s2");
  const std::string run =
      "INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, "
      "current_session_id, project_path, project_path_key, source_worktree_path, source_worktree_key, "
      "source_branch, base_branch, intent, status, payload_json, created_at, updated_at) VALUES ('mi1', 1, 1, "
      "'s2', 's2', '/p', '/p', '/wt', '/wk', 'feature', 'main', 'finish_branch', 'active', '{}', 't', 't')";
  file.sql(run);
  EXPECT_FALSE(snapshot_of(file, "s1", true).has_value());
  file.sql("UPDATE merge_integration_runs SET status = 'completed'");
  EXPECT_TRUE(snapshot_of(file, "s1", true).has_value());
  file.sql("UPDATE sessions SET team_role = X'07' WHERE id = 's1'");
  EXPECT_FALSE(snapshot_of(file, "s1", false).has_value());
  EXPECT_TRUE(snapshot_of(file, "s2", false).has_value());
}

}  // namespace
}  // namespace qz::sessions
