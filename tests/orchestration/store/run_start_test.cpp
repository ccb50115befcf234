/*
 * Starts runs against a real database and project folder and checks the rows, the returned detail
 * and the refusals. The fixture prepares one valid request and stores the matching definition;
 * each test then changes the request, the rows or the folder and calls start(). A start either
 * creates a run with its attempts and first event, replays an earlier start with the same client
 * id, or is refused without leaving rows. The counts() string is how the tests see that nothing
 * was written.
 */
#include "orchestration/store/run_start.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "../plan/plan_fixture.hpp"
#include "core/json/writer.hpp"
#include "orchestration/store/run_lease.hpp"
#include "storage/database.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

constexpr std::string_view kRefused = "Database error: Invalid orchestration request: ";
// 64 hex digits in mixed case, so that the tests can tell whether case is folded for storing and
// comparing.
constexpr std::string_view kHash = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";

// A real main database and a real project folder; the golden plan with two
// gates behind a writer is bound to that folder and its definition stored.
class RunStart : public ::testing::Test {
 protected:
  RunStart() {
    // The folder has to exist first, because std::filesystem::canonical fails on a missing path.
    std::filesystem::create_directory(dir_.path() / "project");
    project_ = std::filesystem::canonical(dir_.path() / "project").string();
    auto opened = storage::open_main_database((dir_.path() / "quillarbor.db").string());
    EXPECT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    auto c = plan::testing::load_plan_case("writer_with_gates.json");
    // The plan's projectPath must be the folder of this test, whose name is known only at run
    // time.
    plan::testing::set_at(c.request.plan, "/projectPath", project_);
    // The blanks around the id here, and around the path below, are deliberate: the first test
    // expects both to be trimmed.
    request_.id = " client-run ";
    request_.request_hash = std::string(kHash);
    request_.definition_id = c.request.definition_id;
    request_.project_path = " " + project_ + " ";
    request_.objective = c.request.objective;
    request_.plan = c.request.plan;
    request_.policy = c.request.policy;
    request_.budget = c.request.budget;
    request_.base_sha = c.request.base_sha;
    // The stored definition has to equal the snapshot inside the plan, or the start is refused.
    store_definition(*request_.plan.find("definitionSnapshot"));
  }

  void sql(std::string_view text) {
    auto done = database_->with_connection(
        [&](storage::Connection& c) -> Result<void> { return storage::with_context(c.execute_batch(text), ""); });
    ASSERT_TRUE(done.has_value()) << done.error().display() << " in " << text;
  }
  // An empty value reads as "NULL". A failed query is recorded as a test failure and reads as
  // empty text.
  std::string text(std::string_view query) {
    auto value = database_->with_connection([&](storage::Connection& c) -> Result<std::string> {
      QZ_TRY(auto v, storage::with_context(c.query_value<std::string>(query), ""));
      return v.value_or("NULL");
    });
    EXPECT_TRUE(value.has_value());
    return value.value_or("");
  }
  void store_definition(const json::Value& plan) {
    // Replaces whatever was stored. The id and the version column, 4, are fixed, so a test that
    // changes the plan alters only the JSON.
    sql("DELETE FROM orchestration_definitions");
    sql("INSERT INTO orchestration_definitions (id, name, version, plan_json, created_at, updated_at) VALUES "
        "('def-writer', 'w', 4, '" +
        json::to_string(plan) + "', 1, 1)");
  }
  // A run of another start holding the same project key.
  void other_run(std::string_view id, std::string_view status, int updated_at) {
    sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at) VALUES ('" +
        std::string(id) + "', 'elsewhere', '" + project_ + "', 'o', '{}', '" + std::string(status) + "', 1, " +
        std::to_string(updated_at) + ")");
  }
  Result<StartedOrchestrationRun> start() { return start_orchestration_run(*database_, request_, clock_); }
  // Runs, step attempts, events and start requests, in that order. For example, "1/4/1/0" is one
  // run with four attempts and one event, and no start request kept.
  std::string counts() {
    return text(
        "SELECT (SELECT COUNT(*) FROM orchestration_runs) || '/' || (SELECT COUNT(*) FROM "
        "orchestration_step_attempts) || '/' || (SELECT COUNT(*) FROM orchestration_events) || '/' || (SELECT "
        "COUNT(*) FROM orchestration_start_requests)");
  }

  ::qz::testing::ScopedTempDir dir_;
  std::string project_;
  // Optional because the database can be opened only once the constructor body runs. It is
  // destroyed before dir_, which is declared earlier.
  std::optional<storage::Database> database_;
  StartOrchestrationRunInput request_;
  time::ManualClock clock_{time::from_unix_millis(5000)};
};

TEST_F(RunStart, NewRunIsQueuedWithAPendingFirstAttemptPerNode) {
  auto started = start();
  ASSERT_THAT(started, IsOk());
  const OrchestrationRun& run = started->detail.run;
  EXPECT_EQ(run.id, "client-run");
  EXPECT_EQ(run.status, OrchestrationRunStatus::kQueued);
  EXPECT_EQ(run.project_path, project_);
  EXPECT_EQ(run.objective, "Ship the change");
  EXPECT_EQ(run.last_event_seq, 1);
  EXPECT_EQ(run.definition_version, 4);
  EXPECT_EQ(run.created_at, 5000);
  EXPECT_EQ(started->created_event.seq, 1);
  EXPECT_EQ(started->created_event.event_type, "run.created");
  EXPECT_EQ(json::to_string(started->created_event.payload), R"({"status":"queued"})");

  std::vector<std::string> nodes;
  for (const auto& step : started->detail.steps) {
    nodes.push_back(step.node_id + ":" + std::string(step_status_text(step.status)) + ":" +
                    std::to_string(step.attempt));
  }
  // The steps are listed by node id, not in the order of the plan's edges.
  EXPECT_THAT(nodes,
              ::testing::ElementsAre("approve:pending:1", "build:pending:1", "review:pending:1", "test:pending:1"));
  // The hash is stored in lower case, whatever case the client sent.
  EXPECT_EQ(text("SELECT request_hash FROM orchestration_start_requests"),
            "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  EXPECT_EQ(text("SELECT project_key FROM orchestration_runs"), project_);
  EXPECT_EQ(text("SELECT input_json FROM orchestration_step_attempts WHERE node_id = 'review'"),
            R"([{"name":"patch","type":"diff"}])");
  EXPECT_EQ(text("SELECT length(id) FROM orchestration_step_attempts LIMIT 1"), "36");
}

TEST_F(RunStart, ReplayReturnsTheRunAsItIsNowAndWritesNothing) {
  ASSERT_THAT(start(), IsOk());
  // The run is moved on by hand so that a replay can be told from a copy of the first answer: the
  // status must be the current one.
  sql("UPDATE orchestration_runs SET status = 'running', last_event_seq = 2, updated_at = 9000");
  // A second run.created event at seq 2 checks that the replay still returns the first one, with
  // seq 1 and time 5000.
  sql("INSERT INTO orchestration_events (run_id, seq, event_type, payload_json, created_at) VALUES "
      "('client-run', 2, 'run.created', '{\"status\":\"late\"}', 9000)");
  const std::string before = counts();
  // The same digits as kHash with the case swapped, and below the same objective with blanks
  // around it. Both still count as the same request.
  request_.request_hash = "abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789";
  request_.objective = "  Ship the change\t";
  auto replayed = start();
  ASSERT_THAT(replayed, IsOk());
  EXPECT_EQ(replayed->detail.run.status, OrchestrationRunStatus::kRunning);
  EXPECT_EQ(replayed->created_event.seq, 1);
  EXPECT_EQ(replayed->created_event.created_at, 5000);
  EXPECT_EQ(counts(), before);

  // The hash alone does not decide: a changed specification under the same hash is refused. The
  // next step does the reverse, with the content restored and the hash changed.
  request_.specification = "another";
  EXPECT_THAT(start(), HasError(std::string(kRefused) + "run id client-run was already used by a different start "
                                                        "request"));
  request_.specification = "";
  request_.request_hash = std::string(64, 'e');
  EXPECT_THAT(start(), HasError(std::string(kRefused) + "run id client-run was already used by a different start "
                                                        "request"));
  // Without its start request the existing run has nothing to be compared with, so it is refused
  // rather than replayed.
  sql("DELETE FROM orchestration_start_requests");
  EXPECT_THAT(start(), HasError(std::string(kRefused) + "run client-run predates idempotent start and cannot be "
                                                        "replayed"));
}

TEST_F(RunStart, LeaseNamesTheMostRecentlyUpdatedUnfinishedRunOfTheProject) {
  // Rows from before the one-run index could hold two unfinished runs.
  sql("DROP INDEX idx_orchestration_runs_one_active_project");
  other_run("older", "paused", 10);
  other_run("newer", "waiting_user", 20);
  // This run has the latest update time, 99, but no project key and a finished status, so it must
  // not be the one named.
  sql("INSERT INTO orchestration_runs (id, project_path, objective, plan_json, status, created_at, updated_at) "
      "VALUES ('keyless', 'x', 'o', '{}', 'succeeded', 1, 99)");
  const std::string refused = std::string(kRefused) + "project " + project_ + " already has nonterminal orchestration ";
  // Updated at 20 against 10, "newer" is named first. Once it is cancelled, "older" is what blocks
  // the start.
  EXPECT_THAT(start(), HasError(refused + "newer"));
  sql("UPDATE orchestration_runs SET status = 'cancelled' WHERE id = 'newer'");
  EXPECT_THAT(start(), HasError(refused + "older"));
  // Just the three seeded runs: the refused starts added no row to any of the four tables.
  EXPECT_EQ(counts(), "3/0/0/0");

  // The run being reopened is left out of its own lease.
  auto lease = database_->with_connection(
      [&](storage::Connection& c) { return check_active_run_lease(c, project_, project_, std::string_view("older")); });
  EXPECT_THAT(lease, IsOk());
  sql("UPDATE orchestration_runs SET status = 'failed' WHERE id = 'older'");
  EXPECT_THAT(start(), IsOk());
}

TEST_F(RunStart, RefusalsAndFailuresLeaveNothingBehind) {
  // Only the version inside the stored JSON becomes 5 while the column stays 4, so the refusal
  // shows that the content is compared too.
  json::Value changed = *request_.plan.find("definitionSnapshot");
  plan::testing::set_at(changed, "/version", 5);
  store_definition(changed);
  EXPECT_THAT(start(), HasError(std::string(kRefused) +
                                "V2 definitionSnapshot does not match the referenced durable definition"));
  sql("DELETE FROM orchestration_definitions");
  EXPECT_THAT(start(), HasError(std::string(kRefused) + "definition def-writer does not exist"));
  store_definition(*request_.plan.find("definitionSnapshot"));

  // A failure after the run row and some attempts were written.
  sql("CREATE TEMP TRIGGER refuse_review BEFORE INSERT ON orchestration_step_attempts WHEN NEW.node_id = 'review' "
      "BEGIN SELECT RAISE(ABORT, 'no review'); END");
  EXPECT_THAT(start(), HasError("Database error: Insert orchestration step failed: no review"));
  EXPECT_EQ(counts(), "0/0/0/0");
  // The trigger has to go, or it would still be in force for the next start.
  sql("DROP TRIGGER refuse_review");

  // The system's own error text follows the colon and differs by platform, so only the beginning
  // of the message is compared.
  std::filesystem::remove(dir_.path() / "project");
  auto gone = start();
  ASSERT_FALSE(gone.has_value());
  EXPECT_THAT(gone.error().display(),
              ::testing::StartsWith(std::string(kRefused) + "projectPath must resolve to an existing directory: "));
  EXPECT_EQ(counts(), "0/0/0/0");
}

// Each bad field is repaired before the next one is spoiled, so every refusal has a single cause.
TEST_F(RunStart, RequestChecksComeBeforeTheDatabase) {
  request_.project_path = "  ";
  EXPECT_THAT(start(), HasError(std::string(kRefused) + "projectPath must not be empty"));
  request_.project_path = project_;
  request_.objective = "\n";
  EXPECT_THAT(start(), HasError(std::string(kRefused) + "objective must not be empty"));
  request_.objective = "Ship the change";
  // The client id is still set, and a replay under that id could not be checked without a hash.
  request_.request_hash.reset();
  EXPECT_THAT(start(), HasError(std::string(kRefused) + "requestHash is required with a client-generated run id"));

  // A blank client id is no id: a new one is drawn and no start request kept.
  request_.id = "   ";
  auto started = start();
  ASSERT_THAT(started, IsOk());
  EXPECT_EQ(started->detail.run.id.size(), 36u);
  EXPECT_EQ(counts(), "1/4/1/0");
}

// An operation that failed while holding the lock leaves it poisoned; the
// start then names the orchestration lock.
TEST_F(RunStart, PoisonedLockIsNamed) {
  // The exception has to escape from with_connection to poison the lock. A returned error does
  // not: other tests start successfully after refused starts.
  EXPECT_THROW((void)database_->with_connection(
                   [](storage::Connection&) -> Result<void> { throw std::runtime_error("fault holding the lock"); }),
               std::runtime_error);
  EXPECT_THAT(start(), HasError("Database error: Lock orchestration database failed: poisoned mutex"));
}

}  // namespace
}  // namespace qz::orchestration
