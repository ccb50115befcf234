/*
 * Tests completing a step from proof already in the database, here an approved decision for an
 * approval gate. The fixture seeds a paused run whose plan has a gate and a read-only agent task,
 * and the complete helper asks the store to move one of them to a target status. Successful calls
 * return the attempt with the events they produced, which is how a first completion is told from a
 * replay.
 */
#include "orchestration/store/proven_step_completion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../records/records_fixture.hpp"
#include "storage/database.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

constexpr std::string_view kProvenRefused = "Database error: Invalid orchestration request: ";

// A standalone approval gate "sa" with its approved decision, and a read-only task.
class ProvenStepCompletion : public testing::RecordsDatabase {
 protected:
  ProvenStepCompletion() {
    // The store is opened on a file in the fixture's directory and must be open before the seeding
    // below, and the optional lets it be filled in here.
    auto opened = storage::open_main_database((dir_.path() / "quillarbor.db").string());
    EXPECT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    seed_run("r1", "paused");
    sql(R"(UPDATE orchestration_runs SET plan_json = '{"schemaVersion":2,"nodes":[{"id":"sa","kind":"approval_gate"},)"
        R"({"id":"t","kind":"agent_task","workspace":{"access":"read_only"}}],"definitionSnapshot":{"edges":[]}}')");
    // Both nodes wait in the same status, so the different outcomes for sa and t come from the
    // kind of node and not from the state of the attempt.
    for (const char* node : {"sa", "t"}) {
      sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at) "
          "VALUES ('" +
          std::string(node) + "', 'r1', '" + node + "', 1, 'waiting_approval', 1, 1)");
    }
    // This approval is the gate's proof: it names the same run, step and attempt, and is already
    // approved.
    sql("INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, binding_key, prompt, status, "
        "requested_at) VALUES ('ok', 'r1', 'sa', 1, 'step', 'sa', 'ship?', 'approved', 3)");
  }
  Result<TransitionedAttempt> complete(std::string_view step, std::optional<std::int64_t> attempt = 1,
                                       OrchestrationStepStatus target = OrchestrationStepStatus::kSucceeded) {
    return complete_proven_step(*database_, {"r1", std::string(step), target, attempt});
  }
  std::optional<storage::Database> database_;
};

TEST_F(ProvenStepCompletion, AGateCompletesOnItsProofOnceEvenInAPausedRun) {
  auto done = complete("sa");
  ASSERT_THAT(done, IsOk());
  EXPECT_EQ(done->attempt.status, OrchestrationStepStatus::kSucceeded);
  EXPECT_EQ(done->attempt.cost_usd, 0.0);
  ASSERT_EQ(done->events.size(), 1u);
  auto replay = complete("sa");
  ASSERT_THAT(replay, IsOk());
  // A replay succeeds but returns no events, so repeating the call does not announce the
  // completion twice.
  EXPECT_TRUE(replay->events.empty());

  // A replay is compared with what the proof would produce. Altering the stored output makes the
  // two differ, and the call fails instead of accepting the changed row.
  sql("UPDATE orchestration_step_attempts SET output_json = '{}' WHERE node_id = 'sa'");
  EXPECT_THAT(complete("sa"), HasError(std::string(kProvenRefused) +
                                       "backend V2 completion replay for sa attempt 1 differs from its canonical "
                                       "durable proof"));
}

TEST_F(ProvenStepCompletion, Refusals) {
  const std::string refused(kProvenRefused);
  EXPECT_THAT(complete("sa", 1, OrchestrationStepStatus::kFailed),
              HasError(refused + "backend V2 completion requires succeeded status"));
  EXPECT_THAT(complete("sa", 0), HasError(refused + "backend V2 completion requires an exact positive attempt"));
  // Attempt 1 is the one seeded, so 2 is positive but does not match the step's current attempt.
  EXPECT_THAT(complete("sa", 2), HasError(refused + "backend V2 completion attempt is stale for sa"));
  EXPECT_THAT(complete("t"), HasError(refused + "V2 agent task t requires exact backend session-owner completion"));
  // Paused was accepted above, but cancelled is a terminal status, so even a gate with valid proof
  // cannot complete.
  sql("UPDATE orchestration_runs SET status = 'cancelled'");
  EXPECT_THAT(complete("sa"), HasError(refused + "backend V2 completion requires a nonterminal run, found cancelled"));
  // A sequence of 0 shows that none of the refused calls left an event behind.
  EXPECT_EQ(last_event_seq("r1"), 0);
}

}  // namespace
}  // namespace qz::orchestration
