/*
 * Runs the store's read queries against seeded rows and checks which rows come back, in which
 * order, and how NULLs, missing rows and badly typed values surface. The fixture seeds one run
 * with step attempts and attestations, and the tests add the approvals, sessions, review
 * executions or events they need on top. Results have two layers: the outer one tells whether the
 * query worked, and an optional inside it tells whether there was a value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestration/records/run_events.hpp"
#include "orchestration/records/store_list_queries.hpp"
#include "orchestration/records/store_lookups.hpp"
#include "records_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

class StoreQueries : public testing::RecordsDatabase {
 protected:
  StoreQueries() {
    seed_run("r1");
    // Node a ends in a cancelled attempt 2, b has a single failed attempt, and c has a failed
    // attempt followed by a running one. Only a2 has a budget admission time.
    sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, budget_admitted_at, "
        "created_at, updated_at) VALUES ('a1', 'r1', 'a', 1, 'failed', NULL, 1, 1), "
        "('a2', 'r1', 'a', 2, 'cancelled', 40, 1, 1), ('b1', 'r1', 'b', 1, 'failed', NULL, 1, 1), "
        "('c1', 'r1', 'c', 1, 'failed', NULL, 1, 1), ('c2', 'r1', 'c', 2, 'running', NULL, 1, 1)");
    // The attestation for c belongs to attempt 1, which is no longer its latest, so it must not
    // make c an owner. The one for a belongs to its latest attempt, 2.
    sql("INSERT INTO orchestration_agent_terminal_attestations (run_id, step_id, attempt, session_id, output_json, "
        "cost_usd, input_tokens, output_tokens, created_at) VALUES ('r1', 'a', 2, 'sa', '{}', 0, 1, 1, 1), "
        "('r1', 'b', 1, 'sb', '{}', 0, 1, 1, 1), ('r1', 'c', 1, 'sc', '{}', 0, 1, 1, 1)");
  }
};

// Only failed or cancelled latest attempts with an attestation, by node.
TEST_F(StoreQueries, TerminalAccountingOwnersAndDurableStepIds) {
  auto owners = list_terminal_accounting_owners(*connection_, "r1");
  ASSERT_THAT(owners, IsOk());
  ASSERT_EQ(owners->size(), 2u);
  EXPECT_EQ((*owners)[0].node_id, "a");
  EXPECT_EQ((*owners)[0].attempt, 2);
  EXPECT_EQ((*owners)[1].node_id, "b");
  // Unlike the owners, the step ids include c, whose latest attempt is still running.
  EXPECT_THAT(collect_durable_step_ids(*connection_, "r1"), HasValue(std::set<std::string>{"a", "b", "c"}));
  EXPECT_THAT(read_budget_admission_time(*connection_, "a2"), HasValue(std::optional<std::int64_t>(40)));
  // A stored NULL is a success with an empty optional, while an unknown attempt id below is an
  // error. Callers can therefore tell an attempt without an admission time from one that does not
  // exist.
  EXPECT_THAT(read_budget_admission_time(*connection_, "a1"), HasValue(std::optional<std::int64_t>()));
  auto missing = read_budget_admission_time(*connection_, "zz");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Query returned no rows");
}

TEST_F(StoreQueries, ApprovalProofsCoalesceAndOneBadRowFailsTheList) {
  // p2 is inserted before p1 with the same time, so insertion order cannot produce the expected
  // result. It also has NULL for both snapshot_sha and binding_key, which must come back as empty
  // strings. p0 is the pending row that stays out of the proofs.
  sql("INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, snapshot_sha, binding_key, kind, prompt, "
      "status, requested_at) VALUES ('p2', 'r1', 'a', 2, NULL, NULL, 'merge', 'ok?', 'approved', 5), "
      "('p1', 'r1', 'a', 2, 'sha9', 'a', 'tool', 'ok?', 'approved', 5), "
      "('p0', 'r1', 'a', 2, 'sha1', 'a', 'tool', 'ok?', 'pending', 1), "
      "('p3', 'r1', 'a', 2, 'sha9', 'a', 'tool', 'ok?', 'approved', 6)");
  auto proofs = list_approval_terminal_proofs(*connection_, {"r1", "a", 2});
  ASSERT_THAT(proofs, IsOk());
  ASSERT_EQ(proofs->size(), 3u);
  EXPECT_EQ((*proofs)[0].id, "p1");  // same time: by id
  EXPECT_EQ((*proofs)[1].id, "p2");
  EXPECT_EQ((*proofs)[1].binding_key, "");
  EXPECT_EQ((*proofs)[1].snapshot_sha, "");
  // p1 and p3 both carry sha9, yet it is listed once; sha1 from the pending p0 does not appear.
  EXPECT_THAT(list_tool_approval_snapshots(*connection_, {"r1", "a", 2}), HasValue(std::vector<std::string>{"sha9"}));

  // Check constraints are lifted just for this insert, so that the table cannot turn the row away
  // before the decoder sees it.
  sql("PRAGMA ignore_check_constraints = ON");
  // SQLite keeps 2.5 as a Real even in an integer column, because converting it would lose the
  // fraction. The row is rejected rather than approved and still reaches the decoder, so the
  // proofs are not limited to approved rows.
  sql("INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, prompt, status, requested_at) "
      "VALUES ('bad', 'r1', 'a', 2, 'k', 'p', 'rejected', 2.5)");
  sql("PRAGMA ignore_check_constraints = OFF");
  // The three good rows are not returned alongside the error. The index counts selected columns
  // from zero, so reordering the select list changes this message.
  EXPECT_THAT(list_approval_terminal_proofs(*connection_, {"r1", "a", 2}),
              HasError("Database error: Decode V2 approval terminal proofs failed: Invalid column type Real at "
                       "index: 6, name: requested_at"));
}

// The session columns come from the session row, all absent without one.
TEST_F(StoreQueries, UnsettledManagedSessionsJoinTheirSession) {
  sql("INSERT INTO sessions (id, name, project_path, status, created_at, was_open, model) VALUES "
      "('m1', 'n', '/p', 'running', 'now', 1, 'big')");
  // m1 has a row in sessions, m2 has none, and m3 is already settled at 9, which keeps it out of
  // the unsettled list. m2 is inserted first with the same created_at as m1 but is expected
  // second.
  sql("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at, "
      "settled_at) VALUES ('m2', 'r1', 'a', 1, 'agent_turn', 1, NULL), ('m1', 'r1', 'a', 2, 'agent_turn', 1, NULL), "
      "('m3', 'r1', 'b', 1, 'private_review', 0, 9)");
  auto sessions = list_unsettled_managed_sessions(*connection_, "r1");
  ASSERT_THAT(sessions, IsOk());
  ASSERT_EQ(sessions->size(), 2u);
  EXPECT_EQ((*sessions)[0].session_id, "m1");
  EXPECT_EQ((*sessions)[0].session_status, "running");
  EXPECT_EQ((*sessions)[0].was_open, true);
  // The insert above gives no agent_id, so this value is a default. It is not applied to m2, which
  // has no session row at all.
  EXPECT_EQ((*sessions)[0].agent_id, "claude_code");
  EXPECT_EQ((*sessions)[1].session_id, "m2");
  // An empty optional here keeps an unknown session apart from one that is known to be closed.
  EXPECT_FALSE((*sessions)[1].was_open.has_value());
  EXPECT_FALSE((*sessions)[1].agent_id.has_value());
  EXPECT_THAT(find_unsettled_managed_session(*connection_, {"r1", "a", 2}, "agent_turn"),
              HasValue(std::optional<std::string>("m1")));
  EXPECT_THAT(read_settled_session_purpose(*connection_, "m3", {"r1", "b", 1}),
              HasValue(std::optional<std::string>("private_review")));
  // m2 exists but is not settled, which reads as an empty optional. So does the status of an
  // unknown session below, where read_budget_admission_time would report an error.
  EXPECT_THAT(read_settled_session_purpose(*connection_, "m2", {"r1", "a", 1}), HasValue(std::optional<std::string>()));
  EXPECT_THAT(read_session_status(*connection_, "none"), HasValue(std::optional<std::string>()));
}

TEST_F(StoreQueries, ReviewExecutionsAndTheNewestBudgetExhaustion) {
  // All three executions share session rs, so the limit of two has one to drop. e1 and e2 tie at
  // time 5, and e1 is expected first although it is inserted second.
  sql("INSERT INTO orchestration_review_executions (execution_id, run_id, step_id, attempt, gate_id, session_id, "
      "source_sha, target_sha, target_branch, status, created_at) VALUES "
      "('e2', 'r1', 'a', 1, 'g', 'rs', 's', 't', 'main', 'reserved', 5), "
      "('e1', 'r1', 'a', 2, 'g', 'rs', 's', 't', 'main', 'completed', 5), "
      "('e3', 'r1', 'b', 1, 'g', 'rs', 's', 't', 'main', 'reserved', 7)");
  auto for_session = find_review_executions_for_session(*connection_, "rs");
  ASSERT_THAT(for_session, IsOk());
  ASSERT_EQ(for_session->size(), 2u);  // limited to two
  EXPECT_EQ((*for_session)[0].execution_id, "e1");
  auto reserved = list_reserved_review_executions(*connection_);
  ASSERT_THAT(reserved, IsOk());
  // e2 and e3 remain, by time 5 and 7; the completed e1 is left out.
  ASSERT_EQ(reserved->size(), 2u);
  EXPECT_EQ((*reserved)[1].execution_id, "e3");
  auto by_binding = find_reserved_review_execution(*connection_, {{"r1", "a", 1}, "g", "s", "t", "main"});
  ASSERT_TRUE(by_binding.has_value() && by_binding->has_value());
  EXPECT_EQ((*by_binding)->execution_id, "e2");
  EXPECT_THAT(find_reserved_review_execution(*connection_, {{"r1", "a", 2}, "g", "s", "t", "main"}),
              IsOk());  // completed: not reserved
  // IsOk alone would also accept a returned row, so a second call checks that the optional is
  // empty.
  EXPECT_FALSE(find_reserved_review_execution(*connection_, {{"r1", "a", 2}, "g", "s", "t", "main"})->has_value());

  EXPECT_THAT(read_last_budget_exhaustion_payload(*connection_, "r1"), HasValue(std::optional<std::string>()));
  // The two events differ only in their payload, so the newest can only be the one appended last:
  // limit 1 goes in, then limit 2, and 2 must come back.
  for (int limit : {1, 2}) {
    json::Object payload;
    payload.insert_or_assign("limit", json::Value(limit));
    ASSERT_THAT(append_run_event(*connection_, "r1", std::nullopt, "run.budget_exhausted", json::Value(payload), 1),
                IsOk());
  }
  EXPECT_THAT(read_last_budget_exhaustion_payload(*connection_, "r1"),
              HasValue(std::optional<std::string>("{\"limit\":2}")));
}

}  // namespace
}  // namespace qz::orchestration
