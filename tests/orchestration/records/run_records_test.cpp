/*
 * Checks how run and step rows are decoded, how JSON columns keep their member order, and how
 * events get their numbers. Rows are seeded as SQL text, then read or extended through the tested
 * functions on the same connection. The run's last_event_seq is the counter that appends share:
 * each takes the next number, stores the event and moves the counter and updated_at. Several
 * writes belong together there, so callers wrap appends in a transaction. Decoding errors name a
 * zero-based column index, which ties the expected texts to the order of the selected columns.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "orchestration/records/json_column.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/records/run_reads.hpp"
#include "records_fixture.hpp"
#include "storage/migrations/orchestration_repair_internal.hpp"
#include "storage/query/row.hpp"
#include "storage/transaction.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using storage::Connection;

class RunRecords : public testing::RecordsDatabase {
 protected:
  // The two extra strings are pasted into the SQL as they are, so each must begin with a comma and
  // both must list the same number of items. Ids join node and attempt, as in build-2. The rows
  // belong to r1, so a test seeds that run first.
  void seed_attempt(std::string_view node, int attempt, std::string_view status, std::string_view extra_columns = "",
                    std::string_view extra_values = "") {
    const std::string n(node);
    const std::string a = std::to_string(attempt);
    sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at" +
        std::string(extra_columns) + ") VALUES ('" + n + "-" + a + "', 'r1', '" + n + "', " + a + ", '" +
        std::string(status) + "', 3, 4" + std::string(extra_values) + ")");
  }
};

TEST_F(RunRecords, RunReadsBackEveryColumn) {
  // The times 10, 11 and 12 differ, so a started_at taken from a neighbouring column would not
  // read as 12. definition_id and finished_at are NULL to show that they come back empty, not as
  // zero or an empty string.
  sql("INSERT INTO orchestration_runs (id, project_key, definition_id, definition_version, project_path, objective, "
      "specification, plan_json, policy_json, budget_json, base_sha, status, last_event_seq, error_message, "
      "created_at, updated_at, started_at, finished_at) VALUES ('r1', '/p', NULL, 3, '/p', 'ship', '', "
      "'{\"b\":1,\"a\":2}', '{}', '{\"maxCostUsd\":2.5}', 'abc', 'awaiting_approval', 4, NULL, 10, 11, 12, NULL)");
  auto run = on([](Connection& c) { return read_orchestration_run(c, "r1"); });
  ASSERT_THAT(run, IsOk());
  EXPECT_EQ(run->id, "r1");
  EXPECT_FALSE(run->definition_id.has_value());
  EXPECT_EQ(run->definition_version, 3);
  EXPECT_EQ(json::to_string(run->plan), "{\"b\":1,\"a\":2}");  // member order of the stored text
  EXPECT_EQ(json::to_string(run->policy), "{}");
  // ASSERT, because the next line dereferences the pointer and must not run on null.
  ASSERT_NE(run->budget.find("maxCostUsd"), nullptr);
  EXPECT_EQ(run->budget.find("maxCostUsd")->as_f64(), 2.5);
  EXPECT_EQ(run->base_sha, "abc");
  EXPECT_EQ(run->status, OrchestrationRunStatus::kAwaitingApproval);
  EXPECT_EQ(run->last_event_seq, 4);
  EXPECT_EQ(run->started_at, 12);
  EXPECT_FALSE(run->finished_at.has_value());
}

TEST_F(RunRecords, RunReadFailures) {
  EXPECT_THAT(on([](Connection& c) { return read_orchestration_run(c, "r-x"); }),
              HasError("Database error: Invalid orchestration request: run r-x does not exist"));
  // Lets this connection store a status in the wrong case and a budget that is not JSON. It is
  // switched back before the reads, so only the stored rows are unusual.
  sql("PRAGMA ignore_check_constraints = ON");
  seed_run("wrong-case", "Running");
  sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, budget_json, status, "
      "created_at, updated_at) VALUES ('bad-budget', '/q', '/q', 'o', '{}', '{oops', 'paused', 1, 1)");
  sql("PRAGMA ignore_check_constraints = OFF");
  EXPECT_THAT(on([](Connection& c) { return read_orchestration_run(c, "wrong-case"); }),
              HasError("Database error: Read orchestration run failed: Conversion error from type Text at index: "
                       "10, Unknown orchestration run status: Running"));
  // The budget is column 8 and the status above is column 10, counted from zero. Only the start of
  // the message is compared, since the rest is the JSON parser's own wording.
  auto bad = on([](Connection& c) { return read_orchestration_run(c, "bad-budget"); });
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().display(), ::testing::StartsWith("Database error: Read orchestration run failed: "
                                                           "Conversion error from type Text at index: 8, "));
}

TEST_F(RunRecords, StepReadsLatestOrExactAttempt) {
  seed_run("r1");
  seed_attempt("build", 1, "failed");
  // Attempt 2 has a cost of 1.5 marked as not known, attempt 3 a cost of 0.0 marked as known. The
  // reader must return nothing for the first and 0.0 for the second, so that an unknown cost is
  // not mistaken for a free step.
  seed_attempt("build", 2, "succeeded", ", cost_usd, cost_usd_known, session_id, output_json",
               ", 1.5, 0, 's2', '{\"b\":1,\"a\":2}'");
  seed_attempt("build", 3, "waiting_approval", ", cost_usd, cost_usd_known", ", 0.0, 1");
  // Empty braces ask for the latest attempt, here 3. {true, 2} asks for exactly that number.
  auto latest = on([](Connection& c) { return read_step_attempt(c, "r1", "build", {}); });
  ASSERT_THAT(latest, IsOk());
  EXPECT_EQ(latest->attempt, 3);
  EXPECT_EQ(latest->status, OrchestrationStepStatus::kWaitingApproval);
  EXPECT_EQ(latest->cost_usd, 0.0);
  auto second = on([](Connection& c) { return read_step_attempt(c, "r1", "build", {true, 2}); });
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->id, "build-2");
  EXPECT_FALSE(second->cost_usd.has_value());  // not known, whatever cost_usd holds
  EXPECT_EQ(second->session_id, "s2");
  EXPECT_EQ(json::to_string(second->output), "{\"b\":1,\"a\":2}");
  // The insert left the executor out, and it reads back as an empty object, not null.
  EXPECT_EQ(json::to_string(second->executor), "{}");
  EXPECT_EQ(second->created_at, 3);
  EXPECT_EQ(second->updated_at, 4);

  // An exact request does not fall back to the latest attempt. The refusal names the attempt only
  // when one was asked for; the next one names just the step.
  EXPECT_THAT(on([](Connection& c) {
                return read_step_attempt(c, "r1", "build", {true, 4});
              }),
              HasError("Database error: Invalid orchestration request: step build attempt 4 does not exist in run r1"));
  EXPECT_THAT(on([](Connection& c) { return read_step_attempt(c, "r1", "test", {}); }),
              HasError("Database error: Invalid orchestration request: step test does not exist in run r1"));
}

// Status texts belong to their own enumeration; an INTEGER column never
// truncates a REAL.
TEST_F(RunRecords, StepRowsAreDecodedByStorageClass) {
  seed_run("r1");
  sql("PRAGMA ignore_check_constraints = ON");
  // awaiting_approval is how a run spells it; a step says waiting_approval. Decoding both through
  // one list would let this row pass.
  seed_attempt("approve", 1, "awaiting_approval");
  // SQLite keeps 1.5 as REAL in an INTEGER column, as it cannot be converted without loss. The
  // reader refuses it instead of returning 1.
  seed_attempt("tokens", 1, "running", ", input_tokens", ", 1.5");
  sql("PRAGMA ignore_check_constraints = OFF");
  EXPECT_THAT(on([](Connection& c) { return read_step_attempt(c, "r1", "approve", {}); }),
              HasError("Database error: Read orchestration step failed: Conversion error from type Text at index: 4, "
                       "Unknown orchestration step status: awaiting_approval"));
  EXPECT_THAT(on([](Connection& c) { return read_step_attempt(c, "r1", "tokens", {}); }),
              HasError("Database error: Read orchestration step failed: Invalid column type Real at index: 13, "
                       "name: input_tokens"));
}

TEST(JsonColumns, EncodeKeepsMemberOrderAndParseNamesTheColumn) {
  // b goes in before a, so an encoder that sorted its keys would give a different text.
  json::Object object;
  object.insert_or_assign("b", json::Value(1));
  object.insert_or_assign("a", json::Value(2));
  auto text = encode_json_column(json::Value(object), "event payload");
  ASSERT_THAT(text, IsOk());
  EXPECT_EQ(*text, "{\"b\":1,\"a\":2}");
  auto again = json_column_value(*text, 3);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(json::to_string(*again), *text);
  // The text opens with a complete object, so this fails only if the parser insists on consuming
  // all of it. The 5 passed in is the column index that the error names.
  auto trailing = json_column_value("{} x", 5);
  ASSERT_FALSE(trailing.has_value());
  EXPECT_THAT(trailing.error().message, ::testing::StartsWith("Conversion error from type Text at index: 5, "));
  EXPECT_EQ(json::to_string(empty_json_object()), "{}");
}

class RunEvents : public testing::RecordsDatabase {
 protected:
  // Flattens each event into one string, so a test can compare order, numbers and payload at once.
  // In SQLite, joining with NULL makes the whole result NULL, hence the coalesce that shows a
  // missing step as a dash.
  std::vector<std::string> events() {
    std::vector<std::string> rows;
    auto listed = on([&](Connection& c) -> Result<void, storage::SqlError> {
      QZ_TRY(auto statement, c.prepare("SELECT run_id || '|' || seq || '|' || coalesce(step_id, '-') || '|' || "
                                       "event_type || '|' || payload_json FROM orchestration_events "
                                       "ORDER BY run_id, seq"));
      while (true) {
        QZ_TRY(bool row, statement.step());
        // No further row: the loop ends here with success, while a failed step or read leaves
        // earlier through QZ_TRY.
        if (!row) return {};
        QZ_TRY(std::string text, storage::Row(statement).text(0));
        rows.push_back(std::move(text));
      }
    });
    EXPECT_TRUE(listed.has_value());
    return rows;
  }
};

TEST_F(RunEvents, AppendsAreNumberedWithoutGapsInsideOneTransaction) {
  seed_run("r1");
  json::Object payload;
  payload.insert_or_assign("b", json::Value(1));
  payload.insert_or_assign("a", json::Value(2));
  auto appended = on([&](Connection& c) -> Result<std::vector<OrchestrationEvent>> {
    // Immediate mode takes SQLite's write lock at the start, so no other connection can write
    // between reading the counter and storing the new number. Both appends become visible together
    // at the commit.
    QZ_TRY(auto tx, storage::with_context(storage::Transaction::begin(c, storage::Transaction::Mode::kImmediate), ""));
    QZ_TRY(auto first, append_run_event(c, "r1", std::nullopt, "run.created", json::Value(payload), 50));
    // The space before step.status_changed is deliberate input: the name is stored as given, not
    // trimmed. An empty json::Value is stored as the text null.
    QZ_TRY(auto second, append_run_event(c, "r1", std::string("build"), " step.status_changed", json::Value(), 60));
    QZ_TRY_VOID(storage::with_context(tx.commit(), ""));
    return std::vector<OrchestrationEvent>{first, second};
  });
  ASSERT_THAT(appended, IsOk());
  EXPECT_EQ((*appended)[0].seq, 1);
  EXPECT_FALSE((*appended)[0].step_id.has_value());
  EXPECT_EQ(json::to_string((*appended)[0].payload), "{\"b\":1,\"a\":2}");
  EXPECT_EQ((*appended)[1].seq, 2);
  EXPECT_EQ((*appended)[1].event_type, " step.status_changed");
  EXPECT_EQ((*appended)[1].created_at, 60);
  EXPECT_THAT(events(),
              ::testing::ElementsAre("r1|1|-|run.created|{\"b\":1,\"a\":2}", "r1|2|build| step.status_changed|null"));
  EXPECT_EQ(last_event_seq("r1"), 2);
  auto updated =
      on([](Connection& c) { return c.query_value<std::int64_t>("SELECT updated_at FROM orchestration_runs"); });
  // The run was seeded with updated_at 1 and now holds the time passed to the last append. A
  // failed query or a NULL also turns into an empty optional and so cannot equal 60.
  EXPECT_EQ(updated.value_or(std::nullopt), 60);
}

TEST_F(RunEvents, RefusedAppendsWriteNothing) {
  seed_run("r1");
  EXPECT_THAT(on([](Connection& c) { return append_run_event(c, "r9", std::nullopt, "run.created", {}, 1); }),
              HasError("Database error: Invalid orchestration request: run r9 does not exist"));
  // A name of spaces alone counts as empty, although spaces around other text are kept.
  EXPECT_THAT(on([](Connection& c) { return append_run_event(c, "r1", std::nullopt, "   ", {}, 1); }),
              HasError("Database error: Invalid orchestration request: eventType must not be empty"));
  EXPECT_TRUE(events().empty());
  // Neither refusal used up a number, so the next event of r1 would still be 1.
  EXPECT_EQ(last_event_seq("r1"), 0);
}

// Three appends, then one whose number is taken: the caller's rollback
// leaves the counter where the three left it.
TEST_F(RunEvents, AFailedAppendLeavesTheCounterUnchangedAfterRollback) {
  seed_run("r1");
  // Three appends on a fresh run bring last_event_seq to 3.
  auto three = on([](Connection& c) -> Result<void> {
    for (int i = 0; i < 3; ++i) {
      QZ_TRY(auto event, append_run_event(c, "r1", std::nullopt, "custom.tick", {}, 5));
    }
    return {};
  });
  ASSERT_THAT(three, IsOk());
  // Stored behind the counter's back: number 4 is taken while last_event_seq stays at 3. The next
  // append works out 3 + 1 = 4 and meets the unique constraint.
  sql("INSERT INTO orchestration_events (run_id, seq, event_type, payload_json, created_at) "
      "VALUES ('r1', 4, 'custom.stray', '{}', 6)");
  auto failed = on([](Connection& c) -> Result<OrchestrationEvent> {
    // There is no commit on this path. When the append fails, the lambda returns, tx goes out of
    // scope and the transaction is rolled back, so the counter reads 3 again even if the append
    // had already moved it.
    QZ_TRY(auto tx, storage::with_context(storage::Transaction::begin(c, storage::Transaction::Mode::kImmediate), ""));
    return append_run_event(c, "r1", std::nullopt, "custom.tick", {}, 7);
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().display(),
              ::testing::StartsWith("Database error: Insert orchestration event failed: UNIQUE constraint failed"));
  EXPECT_EQ(last_event_seq("r1"), 3);
}

// The start-up repair numbers its events by the same rule: one sequence.
TEST_F(RunEvents, RunAndRepairEventsShareOneSequence) {
  seed_run("r1");
  auto mixed = on([](Connection& c) -> Result<std::int64_t> {
    QZ_TRY(auto first, append_run_event(c, "r1", std::nullopt, "run.created", {}, 1));
    // The repair has to move the same counter to 2. If it did not, the append after it would take
    // 2 again and fail on the unique number, so the final 3 proves that both writers share it.
    QZ_TRY_VOID(storage::migration::append_orchestration_repair_event(c, "r1", std::nullopt, "run.status_changed",
                                                                      json::Value(), 2));
    QZ_TRY(auto third, append_run_event(c, "r1", std::nullopt, "run.status_changed", {}, 3));
    return third.seq;
  });
  ASSERT_THAT(mixed, IsOk());
  EXPECT_EQ(*mixed, 3);
  EXPECT_THAT(events(), ::testing::ElementsAre("r1|1|-|run.created|null", "r1|2|-|run.status_changed|null",
                                               "r1|3|-|run.status_changed|null"));
}

}  // namespace
}  // namespace qz::orchestration
