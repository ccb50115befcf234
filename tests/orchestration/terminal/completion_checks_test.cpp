/*
 * Tests what the database must hold before a finished run, a merged writer or a gate may count as
 * successful. The fixture stores one run whose rows agree with each other and with the plan in
 * memory, so the whole-run audit accepts it as it stands. The first two tests then break that
 * agreement in one place at a time and expect the refusal text for that place. The last test goes
 * the other way and builds outcomes for nodes from stored proofs alone. Attempts are read back
 * after each change, because the functions under test receive them by value from the caller.
 */
#include "orchestration/terminal/completion_checks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../records/records_fixture.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "orchestration/proofs/gate_step_proofs.hpp"
#include "orchestration/records/merge_operation_key.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/terminal/backend_step_transitions.hpp"
#include "orchestration/terminal/proof_only_completion.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

// Merge proof refusals and audit refusals both begin with this text, so the tests append only the
// part that tells one refusal from another.
constexpr std::string_view kAuditRefused = "Database error: Invalid orchestration request: ";

// Writer w and the command gate cg that verifies it feed the merge m; the
// approval gate sa stands alone.
constexpr std::string_view kAuditPlan =
    R"({"schemaVersion":2,"nodes":[{"id":"w","kind":"agent_task","workspace":{"access":"write"}},)"
    R"({"id":"cg","kind":"command_gate","command":"make test","timeoutMs":100},{"id":"m","kind":"merge"},)"
    R"({"id":"sa","kind":"approval_gate"}],"definitionSnapshot":{"nodes":[{"id":"w"},{"id":"cg"},{"id":"m"},)"
    R"({"id":"sa"}],"edges":[{"from":"w","to":"cg"},{"from":"cg","to":"m"},{"from":"w","to":"m"}]}})";

// The constructor's rows are the passing baseline. A change to one of them, or to the plan, has to
// keep the two in agreement, or the tests fail with a refusal they did not mean to provoke.
class CompletionChecksTest : public testing::RecordsDatabase {
 protected:
  CompletionChecksTest() {
    seed_run("r1");
    for (const char* node : {"w", "cg", "m", "sa"}) {
      // The value is spliced in as SQL text, so the quotes belong to it and NULL stays a bare
      // keyword. Only the writer has a branch to merge.
      const std::string branch = std::string(node) == "w" ? "'agent/w'" : "NULL";
      sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, branch, created_at, "
          "updated_at) VALUES ('" +
          std::string(node) + "', 'r1', '" + node + "', 1, 'succeeded', " + branch + ", 1, 1)");
    }
    // The key is built from the same seven values that merge_row writes into the columns. That
    // match is what makes the row a valid proof.
    merge_row(merge_operation_key({"r1", "w", 1, "agent/w", "main", "s1", "t1"}), "completed");
    // The evidence for cg is filed under step w, the writer it verifies, with cg as the binding
    // key. Command, timeout and snapshot repeat the plan's "make test" and 100 and the merge's
    // source s1.
    sql("INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, binding_key, snapshot_sha, command, "
        "timeout_ms, prompt, status, requested_at) VALUES ('g', 'r1', 'w', 1, 'tool', 'cg', 's1', 'make test', 100, "
        "'p', 'approved', 1)");
    sql("INSERT INTO orchestration_command_executions (request_hash, approval_id, run_id, step_id, attempt, "
        "binding_key, execution_id, status, result_json, created_at) VALUES ('h', 'g', 'r1', 'w', 1, 'cg', 'x', "
        "'completed', '{\"success\":true,\"exitCode\":0}', 1)");
    // The standalone gate protects no writer, so its decision is filed under its own step and
    // carries no snapshot.
    sql("INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, binding_key, prompt, status, "
        "requested_at) VALUES ('sa-ok', 'r1', 'sa', 1, 'step', 'sa', 'ship?', 'approved', 3)");
  }
  // Replaces whatever merge operation is stored. The columns are fixed and only key and status
  // vary, so a key made from other values contradicts its own row.
  void merge_row(const std::string& key, std::string_view status) {
    sql("DELETE FROM orchestration_merge_operations");
    sql("INSERT INTO orchestration_merge_operations (operation_key, run_id, step_id, attempt, source_branch, "
        "target_branch, source_sha, target_sha, status, result_json, created_at, completed_at) VALUES ('" +
        key + "', 'r1', 'w', 1, 'agent/w', 'main', 's1', 't1', '" + std::string(status) + "', '{}', 1, 2)");
  }
  // Sets only the id and the plan. The audit therefore has to find the step states in the
  // database, not in this record.
  OrchestrationRun run() const {
    OrchestrationRun record;
    record.id = "r1";
    record.plan = *json::parse(kAuditPlan);
    return record;
  }
  // Goes back to the database on every call, so an UPDATE made earlier in a test shows up in the
  // returned attempt.
  OrchestrationStepAttempt read(std::string_view node) {
    return read_step_attempt(*connection_, "r1", node, {}).value();
  }
};

TEST_F(CompletionChecksTest, WriterMergeProofIsTheCompletedOperationOfThatAttempt) {
  const std::string refused = std::string(kAuditRefused) + "writer w attempt 1 ";
  EXPECT_THAT(read_writer_merge_proof(*connection_, "r1", read("w")), IsOk());
  // The key is made for target t2 while the row says t1, so the binding is refused even though the
  // status is completed.
  merge_row(merge_operation_key({"r1", "w", 1, "agent/w", "main", "s1", "t2"}), "completed");
  EXPECT_THAT(read_writer_merge_proof(*connection_, "r1", read("w")),
              HasError(refused + "merge proof has an invalid operation binding"));
  // The right key is back, which leaves the unfinished status as the only reason to refuse.
  merge_row(merge_operation_key({"r1", "w", 1, "agent/w", "main", "s1", "t1"}), "intent");
  EXPECT_THAT(read_writer_merge_proof(*connection_, "r1", read("w")),
              HasError(refused + "merge proof is not completed"));
  sql("UPDATE orchestration_step_attempts SET branch = 'agent/other' WHERE node_id = 'w'");
  // Completing the operation again leaves one disagreement: the attempt now names agent/other, the
  // operation still agent/w.
  sql("UPDATE orchestration_merge_operations SET status = 'completed'");
  EXPECT_THAT(read_writer_merge_proof(*connection_, "r1", read("w")),
              HasError(refused + "merge proof does not match its durable branch"));
  sql("DELETE FROM orchestration_merge_operations");
  EXPECT_THAT(read_writer_merge_proof(*connection_, "r1", read("w")), HasError(refused + "has no backend merge proof"));
}

TEST_F(CompletionChecksTest, RunSuccessAudit) {
  // The untouched rows must pass first. Otherwise a refusal below could come from the fixture and
  // not from the change being tested.
  EXPECT_THAT(audit_v2_run_success(*connection_, run()), IsOk());
  struct Case {
    std::string_view change;
    std::string error;
  };
  // Most changes leave the step statuses at succeeded, which shows that a status is not enough:
  // the merge, the command result and the approval behind it are checked too. The last case marks
  // cg as skipped, which is refused because cg verifies w.
  const Case cases[] = {
      {"DELETE FROM orchestration_step_attempts WHERE node_id = 'sa'",
       "V2 run cannot succeed because durable step ids differ from its frozen plan"},
      {"UPDATE orchestration_step_attempts SET status = 'running' WHERE node_id = 'm'",
       "V2 run cannot succeed while node m is running"},
      {"DELETE FROM orchestration_merge_operations", "writer w attempt 1 has no backend merge proof"},
      {"UPDATE orchestration_command_executions SET result_json = '{\"success\":false}'",
       "command gate cg did not produce a passing durable result"},
      {"UPDATE orchestration_approvals SET status = 'rejected' WHERE id = 'sa-ok'",
       "approval gate sa attempt 1 has no approved native decision"},
      {"UPDATE orchestration_step_attempts SET status = 'skipped' WHERE node_id = 'cg'",
       "V2 gate cg cannot be skipped because it protects writer w"},
  };
  for (const Case& c : cases) {
    sql("SAVEPOINT mutation");
    sql(c.change);
    // The audit uses the same connection, so it sees the change inside the open savepoint. A
    // failed EXPECT does not leave the loop, so the rollback below still runs.
    EXPECT_THAT(audit_v2_run_success(*connection_, run()), HasError(std::string(kAuditRefused) + c.error)) << c.change;
    // ROLLBACK TO undoes the change but keeps the savepoint open. RELEASE removes it, so the next
    // case starts from the baseline without nesting deeper.
    sql("ROLLBACK TO mutation; RELEASE mutation");
  }
}

TEST_F(CompletionChecksTest, ProofOnlyCompletionOfABarrierAndAStandaloneGate) {
  auto barrier = derive_proof_only_completion(*connection_, run(), read("m"));
  ASSERT_THAT(barrier, IsOk());
  // The dependencies are the sources of the two edges into m, each with the attempt and status
  // found. They come out as cg, then w, although the plan lists node w first.
  EXPECT_EQ(json::to_string(*barrier->output),
            R"({"kind":"merge_barrier","nodeId":"m","dependencies":[{"nodeId":"cg","attempt":1,"status":"succeeded"},)"
            R"({"nodeId":"w","attempt":1,"status":"succeeded"}]})");
  EXPECT_EQ(barrier->cost_usd, 0.0);
  // Node w has succeeded and has a merge proof, yet it is refused, because an agent task's outcome
  // cannot be made up from gate evidence.
  EXPECT_THAT(derive_proof_only_completion(*connection_, run(), read("w")),
              HasError(std::string(kAuditRefused) + "V2 agent task w cannot use proof-only gate completion"));

  // The success-first resolution completes the standalone gate on its decision.
  sql("UPDATE orchestration_step_attempts SET status = 'waiting_approval' WHERE node_id = 'sa'");
  const json::Value node = *json::parse(R"({"id":"sa","kind":"approval_gate"})");
  auto done = apply_available_success_proof(*connection_, run(), read("sa"), node, 77);
  ASSERT_THAT(done, IsOk());
  // The call can succeed and still hold nothing, so both layers are checked before the value is
  // used.
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ((*done)->attempt.status, OrchestrationStepStatus::kSucceeded);
  // The output is the decision itself: its id is that of the approval row stored by the fixture.
  EXPECT_EQ(*(*done)->attempt.output.find("id")->as_string(), "sa-ok");
  EXPECT_EQ(*(*done)->events.at(0).payload.find("trigger")->as_string(), "step.backend_proof_validated");
}

}  // namespace
}  // namespace qz::orchestration
