/*
 * Runs the writer merge saga against a real Git repository and a real database. The saga records
 * an intent, lets Git merge the writer's branch, then records the outcome and ends the step. Since
 * Git and the database cannot commit together, the intent is what lets a repeated request finish a
 * merge that Git already made. The tests compare the branch tips, the merge operation row and the
 * step attempt after success, replay, a fault between the two systems, a stale or mismatched
 * request, a conflict and an out-of-scope change. One test also checks that the database stays
 * usable while Git works.
 */
#include "orchestration/store/writer_merge_saga.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/json/parse.hpp"
#include "storage/database.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::orchestration {
namespace {

// A real repository whose writer branch agent/w changed `changed_path`, and
// run r1 whose writer w (scope: src/a) is merging that branch into main.
class WriterMergeSaga : public ::testing::Test {
 protected:
  void SetUp() override { prepare("src/a"); }

  // The order of commits matters: main gets its own commit after agent/w branches off, so the two
  // histories diverge and a fast-forward is impossible. Derived fixtures pass another path or add
  // commits around this call.
  void prepare(const std::string& changed_path) {
    repo_.commit_file("README", "base\n");
    repo_.git("checkout -q -b agent/w");
    repo_.commit_file(changed_path, "writer change\n");
    repo_.git("checkout -q main");
    repo_.commit_file("main-only", "moved on\n");
    // The path is canonical so that a symlinked temporary directory does not give the run a
    // different spelling of the same repository.
    const std::string project = std::filesystem::canonical(repo_.path()).string();
    auto opened = storage::open_main_database((db_dir_.path() / "quillarbor.db").string());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at) VALUES ('r1', '" +
        project + "', '" + project +
        R"(', 'o', '{"schemaVersion":2,"nodes":[{"id":"w","kind":"agent_task","workspace":{"access":"write",)"
        R"("writeScope":["src/a"]}}],"definitionSnapshot":{"edges":[]}}', 'running', 1, 1))");
    sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, branch, created_at, "
        "updated_at) VALUES ('w-1', 'r1', 'w', 1, 'merging', 'agent/w', 1, 1)");
    // Both tips are read here, after the last commit. A later commit on main makes
    // expected_target_sha stale unless the test reads the tip again.
    request_ = {"r1",        "w",
                1,           "agent/w",
                "main",      tip("agent/w"),
                tip("main"), WriterCompletion{*json::parse(R"({"summary":"done"})"), 0.5, 10, 20}};
  }

  // Git ends its output with a newline, which is stripped so that the result compares equal to a
  // bare commit id.
  std::string tip(const std::string& ref) const {
    std::string out = repo_.git_output("rev-parse " + ref);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void sql(const std::string& text) {
    auto done = database_->with_connection(
        [&](storage::Connection& c) -> Result<void> { return storage::with_context(c.execute_batch(text), ""); });
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  // A missing value reads as NULL and a failed query as a question mark, so neither can pass for
  // an expected status.
  std::string text(const std::string& query) {
    auto value = database_->with_connection([&](storage::Connection& c) -> Result<std::string> {
      QZ_TRY(auto v, storage::with_context(c.query_value<std::string>(query), ""));
      return v.value_or("NULL");
    });
    return value.value_or("?");
  }
  // The failure is a variant: an AppError for database and request errors, a GitOpError for what
  // Git or the checks on its state refuse. Tests pick the alternative with std::get, which throws
  // if the other one is held.
  Result<WriterMergeOutcome, WriterMergeFailure> merge() {
    return run_writer_merge_saga(*database_, merges_, request_, clock_);
  }
  static std::vector<std::string> types(const WriterMergeOutcome& outcome) {
    std::vector<std::string> out;
    for (const auto& event : outcome.events) out.push_back(event.event_type);
    return out;
  }

  ::qz::testing::GitRepo repo_;
  ::qz::testing::ScopedTempDir db_dir_;
  std::optional<storage::Database> database_;
  WriterMergesInFlight merges_;
  WriterMergeRequest request_;
  // The time 7000 reappears below in finished_at and completed_at.
  time::ManualClock clock_{time::from_unix_millis(7000)};
};

TEST_F(WriterMergeSaga, FreshMergeWithTrailersThenACompletedReplay) {
  auto merged = merge();
  ASSERT_TRUE(merged.has_value()) << std::visit([](const auto& e) { return std::string(e.display()); }, merged.error());
  EXPECT_THAT(types(*merged),
              ::testing::ElementsAre("step.merge_intent_recorded", "step.merge_completed", "step.status_changed"));
  ASSERT_TRUE(merged->result.new_sha.has_value());
  EXPECT_EQ(*merged->result.new_sha, tip("main"));
  const std::string message = repo_.git_output("log -1 --format=%B main");
  EXPECT_THAT(message, ::testing::HasSubstr("Quillarbor-Orchestration-Run: r1\n"));
  EXPECT_THAT(message, ::testing::HasSubstr("Quillarbor-Orchestration-Step: w (attempt 1)\n"));
  EXPECT_THAT(message, ::testing::HasSubstr("Quillarbor-Merge: agent/w -> main"));
  EXPECT_EQ(text("SELECT status || ' ' || output_json || ' ' || cost_usd || ' ' || finished_at FROM "
                 "orchestration_step_attempts"),
            R"(succeeded {"summary":"done"} 0.5 7000)");
  EXPECT_EQ(text("SELECT status || ' ' || completed_at FROM orchestration_merge_operations"), "completed 7000");

  // The same request after completion answers the recorded result and logs no event.
  auto replay = merge();
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(replay->result, merged->result);
  EXPECT_TRUE(replay->events.empty());
  // The in-flight mark has to be gone once the saga returns, or callers that wait for this run's
  // merge would go on waiting.
  EXPECT_FALSE(merges_.contains("r1"));
}

// The writer's terminal comes from its closed session's attestation, not
// from what the request carries.
TEST_F(WriterMergeSaga, CompletionFromTheWritersAttestedTerminal) {
  sql("UPDATE orchestration_step_attempts SET session_id = 's-w'");
  sql("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('s-w', 'n', '/p', 'closed', 'now')");
  sql("INSERT INTO orchestration_agent_terminal_attestations (run_id, step_id, attempt, session_id, outcome, "
      "output_json, cost_usd, cost_usd_known, input_tokens, output_tokens, created_at) VALUES ('r1', 'w', 1, 's-w', "
      "'succeeded', '{\"summary\":\"attested\"}', 0.25, 1, 3, 4, 1)");
  // Without a completion in the request, the attestation is the one source left. Its cost of 0.25
  // and 3 input tokens differ from the fixture's 0.5 and 10, so the final query shows which was
  // used.
  request_.completion.reset();
  request_.completion_from_attestation = true;
  auto merged = merge();
  ASSERT_TRUE(merged.has_value()) << std::visit([](const auto& e) { return std::string(e.display()); }, merged.error());
  EXPECT_EQ(text("SELECT output_json || ' ' || cost_usd || ' ' || input_tokens FROM orchestration_step_attempts"),
            R"({"summary":"attested"} 0.25 3)");
}

TEST_F(WriterMergeSaga, AFaultAfterGitLeavesTheIntentThatTheReplayRecords) {
  // The trigger fires on UPDATE alone, so inserting the intent succeeds and the first write to
  // fail is the one that records the outcome, after Git has merged. RAISE(ABORT) undoes that
  // statement and supplies the error text.
  sql("CREATE TEMP TRIGGER lose_outcome BEFORE UPDATE ON orchestration_merge_operations "
      "BEGIN SELECT RAISE(ABORT, 'disk went away'); END");
  auto failed = merge();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(std::get<AppError>(failed.error()).display(),
            "Database error: Complete orchestration merge saga failed: disk went away");
  const std::string merged_head = tip("main");
  EXPECT_NE(merged_head, request_.expected_target_sha);  // Git did merge
  EXPECT_EQ(text("SELECT status FROM orchestration_merge_operations"), "intent");
  // The step stays merging, not failed, because its change is already on main and only the record
  // is missing.
  EXPECT_EQ(text("SELECT status FROM orchestration_step_attempts"), "merging");

  sql("DROP TRIGGER lose_outcome");
  auto replay = merge();
  ASSERT_TRUE(replay.has_value()) << std::visit([](const auto& e) { return std::string(e.display()); }, replay.error());
  // No merge_intent_recorded event this time: the replay picks up the intent left by the failed
  // run.
  EXPECT_THAT(types(*replay), ::testing::ElementsAre("step.merge_completed", "step.status_changed"));
  EXPECT_EQ(replay->result.new_sha, merged_head);
  EXPECT_EQ(tip("main"), merged_head);  // nothing merged twice
  EXPECT_EQ(text("SELECT status FROM orchestration_merge_operations"), "completed");
}

TEST_F(WriterMergeSaga, RequestsThatDoNotMatchTheDurableState) {
  WriterMergeRequest other = request_;
  // Forty letters a have the shape of a commit id but are not the tip of main.
  other.expected_target_sha = std::string(40, 'a');
  auto stale = run_writer_merge_saga(*database_, merges_, other, clock_);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(std::get<git::GitOpError>(stale.error()).kind, git::GitOpErrorKind::kStalePreview);
  // The intent is written before the target is compared, so even this refused request leaves one.
  EXPECT_EQ(text("SELECT status FROM orchestration_merge_operations"), "intent");
  // The recorded intent binds the attempt to its first snapshot.
  auto mismatch = merge();
  // The fixture's request matches the repository, but it differs from the target id already
  // recorded for this attempt, so it is refused as well.
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(std::get<AppError>(mismatch.error()).display(),
            "Database error: Invalid orchestration request: merge proof does not match durable intent for step w "
            "attempt 1");

  // NaN is neither finite nor comparable as non-negative. The error is not the mismatch seen
  // above, so the usage is checked before the request is compared with the intent.
  request_.completion->cost_usd = std::nan("");
  auto invalid = merge();
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(std::get<AppError>(invalid.error()).display(),
            "Database error: Invalid orchestration request: writer completion usage must be finite and non-negative");
}

TEST_F(WriterMergeSaga, TheDatabaseStaysFreeWhileGitRuns) {
  // A git first on the search path whose merges take their time stands in
  // for a slow or hung merge (when this process has not looked git up yet).
  ::qz::testing::ScopedTempDir bin;
  {
    // The script looks through its arguments, sleeps two seconds if one is --no-ff, and then hands
    // over to the real Git with the arguments unchanged. The inner block closes the file, so it is
    // complete before it is run.
    std::ofstream script(bin.path() / "git");
    script << "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = --no-ff ] && sleep 2; done\nexec "
           << ::qz::testing::GitRepo::which_git() << " \"$@\"\n";
  }
  std::filesystem::permissions(bin.path() / "git", std::filesystem::perms::owner_all);
  // The old value is copied into a string because the pointer from getenv may not survive the
  // setenv call.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);

  std::thread saga([&] { EXPECT_TRUE(merge().has_value()); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until the saga has marked the run as merging; reading earlier could measure the time
  // before Git starts. The deadline keeps a saga that never gets there from hanging the test.
  while (!merges_.contains("r1") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(merges_.contains("r1"));
  const auto started = std::chrono::steady_clock::now();
  // This read goes through the same Database object as the saga. If the saga kept its connection
  // during the merge, the read would take about two seconds.
  EXPECT_EQ(text("SELECT status FROM orchestration_runs"), "running");
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_LT(waited, std::chrono::seconds(1));  // the merge holds git for 2 s
  EXPECT_TRUE(merges_.contains("r1"));  // the read did not wait for the merge
  // The saga must finish before the search path is restored and before the step's final status is
  // read.
  saga.join();
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(text("SELECT status FROM orchestration_step_attempts"), "succeeded");
}

class WriterMergeSagaConflict : public WriterMergeSaga {
 protected:
  // main changes the writer's file too, after the branch was made.
  void SetUp() override {
    // Committed before the branch exists, so both sides start from the same src/a and then change
    // the same line.
    repo_.commit_file("src/a", "base version\n");
    prepare("src/a");
    repo_.commit_file("src/a", "main's own version\n");
    // main has moved since prepare read its tip; without this the request would be refused as
    // stale and never reach the conflict.
    request_.expected_target_sha = tip("main");
  }
};

TEST_F(WriterMergeSagaConflict, AConflictingWriterLeavesTheCheckoutCleanAtItsTarget) {
  auto refused = merge();
  ASSERT_FALSE(refused.has_value());
  const auto& error = std::get<git::GitOpError>(refused.error());
  EXPECT_EQ(error.kind, git::GitOpErrorKind::kMergeConflict);
  EXPECT_THAT(error.files, ::testing::ElementsAre("src/a"));
  EXPECT_EQ(tip("main"), request_.expected_target_sha);
  // Empty porcelain output means no conflicted or half-merged file remains, and the missing
  // MERGE_HEAD below means that Git no longer considers a merge in progress.
  EXPECT_EQ(repo_.git_output("status --porcelain"), "");
  EXPECT_FALSE(std::filesystem::exists(repo_.path() / ".git" / "MERGE_HEAD"));
  EXPECT_EQ(text("SELECT status FROM orchestration_merge_operations"), "intent");
}

class WriterMergeSagaOutOfScope : public WriterMergeSaga {
 protected:
  // The plan still limits the writer to src/a, so this path lies outside its scope.
  void SetUp() override { prepare("docs/notes"); }
};

TEST_F(WriterMergeSagaOutOfScope, AWriterOutsideItsScopeIsNotMerged) {
  const std::string before = tip("main");
  auto refused = merge();
  ASSERT_FALSE(refused.has_value());
  const auto& error = std::get<git::GitOpError>(refused.error());
  // A scope violation has the same kind as a moved target; here the list of files names the
  // offending path.
  EXPECT_EQ(error.kind, git::GitOpErrorKind::kStalePreview);
  EXPECT_THAT(error.files, ::testing::ElementsAre("docs/notes"));
  EXPECT_EQ(tip("main"), before);
  EXPECT_EQ(text("SELECT status FROM orchestration_merge_operations"), "intent");
  // The refusal itself does not end the step: the attempt stays merging and the intent stays open.
  EXPECT_EQ(text("SELECT status FROM orchestration_step_attempts"), "merging");
}

}  // namespace
}  // namespace qz::orchestration
