/*
 * Exercises the ledger of merge handover runs, from the checks of a new run to its end. A run is
 * reserved at merge-pending and moves one stage at a time by compare-and-swap, where the caller
 * names the stage it believes the run is in; it ends by reaching completed or by being failed. The
 * merge commit is fixed on leaving the first stage, and a seed snapshot can be held while the run
 * is at seed-target. Tests compare returned records with the raw row, and unique indexes decide
 * between competing reservations.
 */
#include "git/handover/store/merge_handover_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/json/codec.hpp"
#include "support/records_file.hpp"

namespace qz::git {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using ::qz::testing::RecordsFile;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The two 40-character ids use different letters, so a mix-up of base head and artifact commit
// would show in the JSON test. The third has the 64-character length that is also accepted.
const std::string kBaseHead(40, 'b');
const std::string kArtifactCommit(40, 'a');
const std::string kMerge64(64, 'e');

// A run that passes validation, from which tests change single fields. The parameters cover only
// the ids: worktree key and source branch stay the same, so a test that wants two active runs has
// to change those as well.
NewMergeHandoverRun new_run(std::string run_id = "run-1", std::string source = "src-1", std::string target = "tgt-1") {
  return NewMergeHandoverRun{
      .run_id = std::move(run_id),
      .source_session_id = std::move(source),
      .target_session_id = std::move(target),
      .project_path = "/repo",
      .project_path_key = "/repo",
      .source_worktree_path = "/wt/one",
      .source_worktree_key = "/wt/one",
      .source_branch = "session/one",
      .base_branch = "main",
      .source_agent_id = "codex",
      .source_model = std::nullopt,
      .source_effort = std::nullopt,
      .expected_base_head = kBaseHead,
      .artifact_commit_sha = kArtifactCommit,
      .artifact_relative_path = ".quillarbor/handovers/note.md",
      .next_goal = std::nullopt,
  };
}

// Wraps a detail in the prefix of argument refusals. Errors that depend on the stored row use
// db_error without it, so the two helpers also show which kind of check answered.
std::string invalid(std::string_view detail) { return db_error("Invalid merge handover run: " + std::string(detail)); }

// The checks of a new run in their order: only the first failure is reported.
TEST(MergeHandoverLedger, NewRunChecksInOrder) {
  struct Case {
    const char* name;
    // Changes a valid run in place. Most cases alter one field; a case that breaks two rules shows
    // which one is reported.
    std::function<void(NewMergeHandoverRun&)> change;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"run id of spaces", [](auto& r) { r.run_id = "   "; }, invalid("run_id must not be empty")},
      {"run id of 129 bytes", [](auto& r) { r.run_id = std::string(129, 'r'); },
       invalid("run_id exceeds the 128-byte limit")},
      {"run id of 128 bytes", [](auto& r) { r.run_id = std::string(128, 'r'); }, ""},
      {"blank run id before equal sessions",
       [](auto& r) {
         // Breaks two rules at once. The blank id is reported, which places the text checks before
         // the comparison of the sessions.
         r.run_id = "";
         r.target_session_id = r.source_session_id;
       },
       invalid("run_id must not be empty")},
      {"empty model is present", [](auto& r) { r.source_model = ""; }, invalid("source_model must not be empty")},
      {"long goal", [](auto& r) { r.next_goal = std::string(16385, 'g'); },
       invalid("next_goal exceeds the 16384-byte limit")},
      {"upper-case base head", [](auto& r) { r.expected_base_head = std::string(40, 'B'); },
       invalid("expected_base_head; must be a full lowercase 40- or 64-character Git object id")},
      {"39-digit base head", [](auto& r) { r.expected_base_head = std::string(39, 'b'); },
       invalid("expected_base_head; must be a full lowercase 40- or 64-character Git object id")},
      {"64-digit artifact commit", [](auto& r) { r.artifact_commit_sha = kMerge64; }, ""},
      {"equal sessions", [](auto& r) { r.target_session_id = r.source_session_id; },
       invalid("source_session_id and target_session_id must differ")},
      {"equal keys", [](auto& r) { r.source_worktree_key = r.project_path_key; },
       invalid("the base checkout and source worktree must have distinct canonical identities")},
      {"equal branches", [](auto& r) { r.base_branch = r.source_branch; },
       invalid("source_branch and base_branch must differ")},
      {"grok", [](auto& r) { r.source_agent_id = "grok"; }, invalid("unsupported source_agent_id grok")},
      {"Codex", [](auto& r) { r.source_agent_id = "Codex"; }, invalid("unsupported source_agent_id Codex")},
      {"opencode", [](auto& r) { r.source_agent_id = "opencode"; }, ""},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // Built anew for each case, so one change cannot carry over into the next.
    NewMergeHandoverRun run = new_run();
    test_case.change(run);
    if (test_case.error.empty()) {
      EXPECT_THAT(validate_new_merge_handover_run(run), IsOk());
    } else {
      EXPECT_THAT(validate_new_merge_handover_run(run), HasError(test_case.error));
    }
  }
}

// The path is judged by its parts and not by its raw text, so the accepted rows include spellings
// that differ from the plain one.
TEST(MergeHandoverLedger, ArtifactPathNamesOneMarkdownFileUnderTheHandoverFolder) {
  const std::string refused = invalid("artifact_relative_path must name one Markdown file directly under .quillarbor/handovers");
  struct Case {
    const char* path;
    bool accepted;
  };
  // Backslashes, doubled slashes, an inner "." and a trailing slash are tolerated, as the parts
  // stay the same three. A leading "./", a drive or a root adds a part in front and is refused.
  // The last part needs a name before a lower-case .md: ".md" alone and "x.MD" fail, while
  // "a.b.md" passes.
  const Case cases[] = {
      {".quillarbor/handovers/x.md", true},         {".quillarbor\\handovers\\x.md", true},
      {".quillarbor//handovers/x.md/", true},       {".quillarbor/./handovers/x.md", true},
      {".quillarbor/handovers/a.b.md", true},       {"./.quillarbor/handovers/x.md", false},
      {".quillarbor/handovers/sub/x.md", false},    {".quillarbor/handovers/x.MD", false},
      {".quillarbor/handovers/.md", false},         {".quillarbor/handovers/x.txt", false},
      {"C:\\repo\\.quillarbor\\handovers\\x.md", false}, {"/.quillarbor/handovers/x.md", false},
      {".quillarbor/handovers/..", false},          {".quillarbor/handovers/../x.md", false},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.path);
    if (test_case.accepted) {
      EXPECT_THAT(validate_artifact_relative_path(test_case.path), IsOk());
    } else {
      EXPECT_THAT(validate_artifact_relative_path(test_case.path), HasError(refused));
    }
  }
  // A blank path gets the general message for empty text, so that check runs before the path is
  // taken apart.
  EXPECT_THAT(validate_artifact_relative_path(" "), HasError(invalid("artifact_relative_path must not be empty")));
}

// A reservation is active at merge-pending, and its JSON form has all 23 keys
// with null for each absent optional value.
TEST(MergeHandoverLedger, ReservationStoresTheRunAndAnswersWithEveryKey) {
  RecordsFile file;
  auto stored = insert_merge_handover_run(file.db, new_run());
  ASSERT_TRUE(stored.has_value()) << stored.error().display();
  EXPECT_EQ(stored->created_at, stored->updated_at);
  // The 12 characters before the Z are a time with milliseconds, such as 00:00:00.000: eight for
  // the clock, one dot and three digits. The fixed width lets the text sort in time order.
  EXPECT_THAT(stored->created_at, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z"));
  // The times differ from run to run, so a copy gets fixed letters in their place before the exact
  // comparison. The stored value itself stays untouched for the lookup below.
  MergeHandoverRun expected_times = *stored;
  expected_times.created_at = "C";
  expected_times.updated_at = "U";
  EXPECT_EQ(json::encode_text(expected_times),
            R"({"runId":"run-1","sourceSessionId":"src-1","targetSessionId":"tgt-1","projectPath":"/repo",)"
            R"("projectPathKey":"/repo","sourceWorktreePath":"/wt/one","sourceWorktreeKey":"/wt/one",)"
            R"("sourceBranch":"session/one","baseBranch":"main","sourceAgentId":"codex","sourceModel":null,)"
            R"("sourceEffort":null,"expectedBaseHead":")" + kBaseHead + R"(","artifactCommitSha":")" +
                kArtifactCommit +
                R"(","artifactRelativePath":".quillarbor/handovers/note.md","mergeSha":null,"nextGoal":null,)"
                R"("stage":"merge-pending","status":"active","seedRestoreSnapshot":null,"lastError":null,)"
                R"("createdAt":"C","updatedAt":"U"})");
  // Looking the run up must give the same record as the reservation returned, times included.
  EXPECT_EQ(find_merge_handover_run(file.db, "run-1").value(), stored.value());
  EXPECT_EQ(find_merge_handover_run(file.db, "other").value(), std::nullopt);
  // As with a new run, a blank id is an error, while an unknown one is an empty result.
  EXPECT_THAT(find_merge_handover_run(file.db, ""), HasError(invalid("run_id must not be empty")));
}

// The unique indexes of active rows, and the target session unique over all
// rows: a second reservation fails whatever else differs, until the first
// run has ended.
TEST(MergeHandoverLedger, UniqueIndexesDecideBetweenReservations) {
  RecordsFile file;
  ASSERT_TRUE(insert_merge_handover_run(file.db, new_run()).has_value());
  struct Case {
    const char* name;
    NewMergeHandoverRun run;
    const char* column;
  };
  // Each competitor repeats one unique value of run-1 and changes the rest, so the index named in
  // the error is certain. This one keeps the worktree key /wt/one and needs another branch, or the
  // branch index would be broken too.
  auto same_worktree = new_run("run-2", "src-2", "tgt-2");
  same_worktree.source_branch = "session/two";
  // Keeps the branch session/one and the project key /repo. That index covers the pair, so its
  // error names both columns.
  auto same_branch = new_run("run-3", "src-3", "tgt-3");
  same_branch.source_worktree_key = "/wt/three";
  // Only the target tgt-1 is repeated here; source, worktree and branch are all new.
  auto reused_target = new_run("run-4", "src-4", "tgt-1");
  reused_target.source_worktree_key = "/wt/four";
  reused_target.source_branch = "session/four";
  // Repeats only the source src-1, with the fresh target tgt-5. That is why the same run can be
  // accepted further down, once run-1 has ended.
  auto same_source = new_run("run-5", "src-1", "tgt-5");
  same_source.source_worktree_key = "/wt/five";
  same_source.source_branch = "session/five";
  const Case cases[] = {
      {"same source session", same_source, "merge_handover_runs.source_session_id"},
      {"same worktree", same_worktree, "merge_handover_runs.source_worktree_key"},
      {"same branch of the base checkout", same_branch,
       "merge_handover_runs.project_path_key, merge_handover_runs.source_branch"},
      {"target used before", reused_target, "merge_handover_runs.target_session_id"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_THAT(insert_merge_handover_run(file.db, test_case.run),
                HasError(db_error(std::string("Reserve merge handover run failed: UNIQUE constraint failed: ") +
                                  test_case.column)));
  }
  // Failing run-1 takes it out of the indexes over active rows without deleting it, which frees
  // src-1.
  ASSERT_TRUE(fail_merge_handover_run_record(file.db, "run-1", "merge-pending", "gave up").has_value());
  EXPECT_TRUE(insert_merge_handover_run(file.db, same_source).has_value());
  EXPECT_THAT(file.rows("SELECT run_id, status FROM merge_handover_runs ORDER BY run_id"),
              ElementsAre("run-1|failed", "run-5|active"));
}

// Two reservations racing for one source session through two connections to
// one file: the unique index lets exactly one in.
TEST(MergeHandoverLedger, RacingReservationsAreDecidedByTheUniqueIndex) {
  ::qz::testing::RecordsDir dir;
  // Two separate database objects on one file, so that no lock inside a shared object can order
  // the two calls.
  storage::Database first = ::qz::testing::open_records_database(dir.db_path());
  storage::Database second = ::qz::testing::open_records_database(dir.db_path());
  // The two runs have only the source session in common. Another shared value could let a
  // different index answer and make the expected message depend on luck.
  auto other = new_run("run-b", "src-1", "tgt-b");
  other.source_worktree_key = "/wt/b";
  other.source_branch = "session/b";
  // Holds both threads until the second arrives, so that the inserts start as close together as
  // possible.
  std::barrier start(2);
  // Both results begin as errors, because a Result has to hold something before its thread assigns
  // it. Each thread writes its own variable, and both are read after the joins, so no lock is
  // needed.
  Result<MergeHandoverRun> a = fail(AppError::database("not run"));
  Result<MergeHandoverRun> b = fail(AppError::database("not run"));
  std::thread one([&] {
    start.arrive_and_wait();
    a = insert_merge_handover_run(first, new_run("run-a"));
  });
  std::thread two([&] {
    start.arrive_and_wait();
    b = insert_merge_handover_run(second, other);
  });
  one.join();
  two.join();
  // Exactly one of the two must have a value; which one is left open, and the loser is picked
  // afterwards. Two successes or two failures would both stop the test here.
  ASSERT_NE(a.has_value(), b.has_value());
  const auto& loser = a.has_value() ? b : a;
  // The loser has to fail on the index. An error about a locked database would mean that it had
  // not waited for the other writer.
  EXPECT_EQ(loser.error().display(),
            db_error("Reserve merge handover run failed: UNIQUE constraint failed: merge_handover_runs.source_session_id"));
  auto active = list_active_merge_handover_runs(first);
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->size(), 1u);
}

// Starts with run-1 reserved at merge-pending, the state from which the stage tests set out.
struct LedgerFile : RecordsFile {
  // EXPECT and not ASSERT, because a fatal GoogleTest assertion returns from its function and
  // cannot be used in a constructor.
  LedgerFile() { EXPECT_TRUE(insert_merge_handover_run(db, new_run()).has_value()); }

  // "stage|status|merge_sha|seed|last_error" of run-1.
  std::string state() {
    // Reads the row directly, so what a function returns and what it stored are checked apart. An
    // absent value shows as the word NULL.
    auto found = rows("SELECT stage, status, merge_sha, seed_restore_snapshot, last_error FROM merge_handover_runs "
                      "WHERE run_id = 'run-1'");
    return found.empty() ? "" : found.front();
  }
};

// One stage at a time, in order, the merge commit fixed when leaving
// merge-pending; every refusal leaves the row as it was.
TEST(MergeHandoverLedger, AdvanceMovesOneStageAtATime) {
  // The steps share one run and build on each other: an accepted step moves the row on for those
  // after it, so their order matters.
  LedgerFile file;
  const std::string merge(40, 'c');
  struct Step {
    const char* expected;
    const char* next;
    std::optional<std::string> merge_sha;
    std::string outcome;  // the error, or the row afterwards
  };
  // The merge commit is required on leaving merge-pending and refused at any later step. Repeating
  // an accepted step fails the compare-and-swap, because the row has moved on: the second
  // verify-target to seed-target finds seed-target. Only the last step touches the status, and
  // repeating that one is answered as terminal, so the status is checked before the stage.
  const Step steps[] = {
      {"merge-pending", "verify-target", merge,
       invalid("stage transition must advance exactly once (merge-pending -> verify-target)")},
      {"merge-pending", "merge-pending", merge,
       invalid("stage transition must advance exactly once (merge-pending -> merge-pending)")},
      {"merge-pending", "Create-target", merge, invalid("unsupported stage Create-target")},
      {"merge-pending", "create-target", std::nullopt, invalid("merge_sha is required after the guarded merge")},
      {"merge-pending", "create-target", std::string(40, 'C'),
       invalid("merge_sha; must be a full lowercase 40- or 64-character Git object id")},
      {"merge-pending", "create-target", merge, "create-target|active|" + merge + "|NULL|NULL"},
      {"create-target", "merge-pending", std::nullopt,
       invalid("stage transition must advance exactly once (create-target -> merge-pending)")},
      {"create-target", "verify-target", merge,
       invalid("merge_sha can be attached only when leaving merge-pending")},
      {"merge-pending", "create-target", merge,
       db_error("Merge handover run run-1 stage compare-and-swap failed: expected merge-pending, found create-target")},
      {"create-target", "verify-target", std::nullopt, "verify-target|active|" + merge + "|NULL|NULL"},
      {"verify-target", "seed-target", std::nullopt, "seed-target|active|" + merge + "|NULL|NULL"},
      {"verify-target", "seed-target", std::nullopt,
       db_error("Merge handover run run-1 stage compare-and-swap failed: expected verify-target, found seed-target")},
      {"seed-target", "finalize-target", std::nullopt, "finalize-target|active|" + merge + "|NULL|NULL"},
      {"finalize-target", "close-source", std::nullopt, "close-source|active|" + merge + "|NULL|NULL"},
      {"close-source", "delete-source-branch", std::nullopt, "delete-source-branch|active|" + merge + "|NULL|NULL"},
      {"delete-source-branch", "completed", std::nullopt, "completed|completed|" + merge + "|NULL|NULL"},
      {"delete-source-branch", "completed", std::nullopt,
       db_error("Merge handover run run-1 is already terminal (completed)")},
  };
  // Holds the row as last accepted; a refused step has to leave exactly this behind.
  std::string row = file.state();
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.expected) + " -> " + step.next);
    // A view into the step's own string, which lives as long as the table. It stays unset when the
    // step passes no merge commit.
    std::optional<std::string_view> sha;
    if (step.merge_sha) sha = *step.merge_sha;
    auto advanced = advance_merge_handover_run_record(file.db, "run-1", step.expected, step.next, sha);
    // The prefix tells an expected error from an expected row, since a row begins with its stage
    // name.
    if (step.outcome.starts_with("Database error: ")) {
      EXPECT_THAT(advanced, HasError(step.outcome));
      EXPECT_EQ(file.state(), row);
    } else {
      ASSERT_TRUE(advanced.has_value()) << advanced.error().display();
      row = file.state();
      EXPECT_EQ(row, step.outcome);
      EXPECT_EQ(advanced->stage, step.next);
    }
  }
  // Uses a valid pair of stages, so that the arguments pass and the lookup is what fails.
  EXPECT_THAT(advance_merge_handover_run_record(file.db, "nope", "create-target", "verify-target", std::nullopt),
              HasError(db_error("Merge handover run not found: nope")));
}

// The stage and the merge commit have to agree: a run past merge-pending has one, a run at
// merge-pending has none. Both mismatches are refused when the run is advanced.
TEST(MergeHandoverLedger, AdvanceFixesAFullSha256MergeAndRefusesARunWithoutOne) {
  LedgerFile file;
  auto advanced = advance_merge_handover_run_record(file.db, "run-1", "merge-pending", "create-target", kMerge64);
  ASSERT_TRUE(advanced.has_value());
  EXPECT_EQ(advanced->merge_sha, kMerge64);
  // Rows of older releases cannot break the table's check, so a stored run
  // without its merge identity is seeded past the check.
  file.sql("PRAGMA ignore_check_constraints = ON; UPDATE merge_handover_runs SET merge_sha = NULL; "
           "PRAGMA ignore_check_constraints = OFF;");
  EXPECT_THAT(advance_merge_handover_run_record(file.db, "run-1", "create-target", "verify-target", std::nullopt),
              HasError(db_error("Merge handover run run-1 is missing its immutable merge identity")));
  // The reverse mismatch: back at merge-pending but with a merge commit already set. The check is
  // switched off just around the update, so later writes are under it again.
  file.sql("PRAGMA ignore_check_constraints = ON; UPDATE merge_handover_runs SET stage = 'merge-pending', "
           "merge_sha = '" + kMerge64 + "'; PRAGMA ignore_check_constraints = OFF;");
  // Refused even though the commit passed in equals the stored one, so a repeat with the same
  // value is not treated as harmless.
  EXPECT_THAT(advance_merge_handover_run_record(file.db, "run-1", "merge-pending", "create-target", kMerge64),
              HasError(db_error("Merge handover run run-1 already has a merge identity")));
}

// Failing ends an active run where it stands; it is checked only by its own
// compare-and-swap, so a missing run and a run elsewhere get the same answer.
TEST(MergeHandoverLedger, FailEndsTheRunAtItsStage) {
  LedgerFile file;
  const std::string merge(40, 'c');
  // Moves past the first stage, so the failure can be seen to keep both the stage and the merge
  // commit.
  ASSERT_TRUE(advance_merge_handover_run_record(file.db, "run-1", "merge-pending", "create-target", merge).has_value());
  struct Case {
    const char* name;
    const char* run_id;
    const char* expected;
    // The reason handed to the call, not an expected message; what the call should answer is in
    // outcome.
    std::string error;
    std::string outcome;
  };
  // 1 + 16382 + 1 = 16384 bytes, exactly the limit. The outer spaces count and are stored, so
  // trimming serves only to judge whether the text is blank.
  const std::string longest = " " + std::string(16382, 'x') + " ";
  // The first row also has an empty reason, yet the completed stage is reported, so the stage is
  // checked before the text. The last row depends on the one before it: the stage still matches,
  // but the run is no longer active, and the compare-and-swap misses.
  const Case cases[] = {
      {"completed named first", "run-1", "completed", "", invalid("a completed run cannot be failed")},
      {"empty error", "run-1", "create-target", " \n", invalid("error must not be empty")},
      {"long error", "run-1", "create-target", std::string(16385, 'x'), invalid("error exceeds the 16384-byte limit")},
      {"unknown run", "nope", "create-target", "why",
       db_error("Merge handover run nope lost its create-target failure compare-and-swap")},
      {"another stage", "run-1", "merge-pending", "why",
       db_error("Merge handover run run-1 lost its merge-pending failure compare-and-swap")},
      {"longest error, spaces kept", "run-1", "create-target", longest,
       "create-target|failed|" + merge + "|NULL|" + longest},
      {"failed again", "run-1", "create-target", "why",
       db_error("Merge handover run run-1 lost its create-target failure compare-and-swap")},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    auto failed = fail_merge_handover_run_record(file.db, test_case.run_id, test_case.expected, test_case.error);
    if (test_case.outcome.starts_with("Database error: ")) {
      EXPECT_THAT(failed, HasError(test_case.outcome));
    } else {
      ASSERT_TRUE(failed.has_value()) << failed.error().display();
      EXPECT_EQ(file.state(), test_case.outcome);
      // The reason has to come back unchanged, outer spaces included.
      EXPECT_EQ(failed->last_error, test_case.error);
    }
  }
  // Advancing reads the row first and can say that the run is terminal, where failing it twice
  // reports only the lost compare-and-swap.
  EXPECT_THAT(advance_merge_handover_run_record(file.db, "run-1", "create-target", "verify-target", std::nullopt),
              HasError(db_error("Merge handover run run-1 is already terminal (failed)")));
}

// Builds a snapshot that matches run-1 unless a case overrides a part. The policy and the
// confirmation are inserted as raw JSON text and not quoted, so a case can pass a malformed object
// or add keys beside it.
std::string seed_snapshot(std::string_view session = "tgt-1", std::string_view agent = "codex",
                          std::string_view mode = "plan", std::string_view policy =
                              R"({"sandbox":"read-only","approval":"never","network_access":false})",
                          std::string_view confirmed = R"("seedConfirmed":true)") {
  // The confirmation goes at the top level and the policy last inside "snapshot", so extra text
  // after the policy object lands inside that inner object.
  return std::string(R"({"version":2, )") + std::string(confirmed) + R"(, "snapshot":{"sessionId":")" +
         std::string(session) + R"(","agentId":")" + std::string(agent) + R"(","previousMode":")" +
         std::string(mode) + R"(","previousCodexPolicy":)" + std::string(policy) + "}}";
}

// The snapshot's checks in their order, and its place: only while active at
// seed-target, kept byte for byte, cleared by the next stage.
TEST(MergeHandoverLedger, SeedRestoreSnapshotBelongsToTheTargetWhileSeeding) {
  LedgerFile file;
  const std::string merge(40, 'c');
  ASSERT_TRUE(advance_merge_handover_run_record(file.db, "run-1", "merge-pending", "create-target", merge).has_value());
  ASSERT_TRUE(advance_merge_handover_run_record(file.db, "run-1", "create-target", "verify-target", std::nullopt).has_value());
  // The run is at verify-target and the text is not JSON. The answer names the stage, so the place
  // of the run is checked before the content.
  EXPECT_THAT(save_merge_handover_seed_restore_record(file.db, "run-1", std::string_view("not even json")),
              HasError(db_error("Merge handover run run-1 can save seed restoration only while active at seed-target")));
  ASSERT_TRUE(advance_merge_handover_run_record(file.db, "run-1", "verify-target", "seed-target", std::nullopt).has_value());

  const std::string identity = invalid("seed_restore_snapshot does not match the durable target identity");
  const std::string malformed = invalid("seed_restore_snapshot.previousCodexPolicy is malformed");
  std::string padded = seed_snapshot();
  // Spaces after the opening brace are legal JSON, so the text grows to exactly 65536 bytes and
  // stays valid. One more byte gives the "too long" case.
  padded.insert(1, 65536 - padded.size(), ' ');
  struct Case {
    const char* name;
    std::string snapshot;
    std::string error;  // empty: stored
  };
  // Two spaces are not empty and reach the JSON parser, which fails at column 2. The confirmation
  // case passes a policy followed by a second key, so seedConfirmed ends up inside "snapshot" and
  // is missing at the top level. The "no policy" row has mode auto and seedConfirmed false and
  // still gets past the identity check, so neither value is refused there.
  const Case cases[] = {
      {"empty", "", invalid("seed_restore_snapshot is empty or exceeds the 64 KiB limit")},
      {"one byte too long", padded + " ", invalid("seed_restore_snapshot is empty or exceeds the 64 KiB limit")},
      {"white space", "  ", invalid("seed_restore_snapshot is not valid JSON: EOF while parsing a value at line 1 column 2")},
      {"array", "[]", invalid("seed_restore_snapshot must be a JSON object")},
      {"null snapshot", R"({"snapshot":null,"seedConfirmed":true})", invalid("seed_restore_snapshot.snapshot is missing")},
      {"other session", seed_snapshot("tgt-2"), identity},
      {"other agent", seed_snapshot("tgt-1", "claude_code"), identity},
      {"mode Plan", seed_snapshot("tgt-1", "codex", "Plan"), identity},
      {"mode default", seed_snapshot("tgt-1", "codex", "default"), identity},
      {"confirmation inside snapshot", seed_snapshot("tgt-1", "codex", "plan",
                                                     R"({"sandbox":"read-only","approval":"never","network_access":false},"seedConfirmed":true)",
                                                     R"("other":1)"),
       identity},
      {"no policy", R"({"seedConfirmed":false,"snapshot":{"sessionId":"tgt-1","agentId":"codex","previousMode":"auto"}})",
       invalid("seed_restore_snapshot.previousCodexPolicy is missing")},
      {"approval on-failure",
       seed_snapshot("tgt-1", "codex", "plan", R"({"sandbox":"read-only","approval":"on-failure","network_access":false})"),
       malformed},
      {"network access as text",
       seed_snapshot("tgt-1", "codex", "plan", R"({"sandbox":"read-only","approval":"never","network_access":"true"})"),
       malformed},
      {"exactly 64 KiB with extra keys", padded, ""},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    auto saved = save_merge_handover_seed_restore_record(file.db, "run-1", std::string_view(test_case.snapshot));
    if (test_case.error.empty()) {
      ASSERT_TRUE(saved.has_value()) << saved.error().display();
      // Compares all 64 KiB, padding included, so storing a reformatted text would fail.
      EXPECT_EQ(saved->seed_restore_snapshot, test_case.snapshot);
    } else {
      EXPECT_THAT(saved, HasError(test_case.error));
    }
  }
  // Passing no snapshot clears the stored one while the run stays at seed-target.
  auto cleared = save_merge_handover_seed_restore_record(file.db, "run-1", std::nullopt);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(cleared->seed_restore_snapshot, std::nullopt);
  // Stored again so that the next advance has something to clear; without it the check after the
  // advance would prove nothing.
  ASSERT_TRUE(save_merge_handover_seed_restore_record(file.db, "run-1", std::string_view(padded)).has_value());
  auto moved_on = advance_merge_handover_run_record(file.db, "run-1", "seed-target", "finalize-target", std::nullopt);
  ASSERT_TRUE(moved_on.has_value());
  EXPECT_EQ(moved_on->seed_restore_snapshot, std::nullopt);
  EXPECT_THAT(save_merge_handover_seed_restore_record(file.db, "missing", std::nullopt),
              HasError(db_error("Merge handover run not found: missing")));
}

// Only active runs, oldest reservation first, equal times by run id.
TEST(MergeHandoverLedger, ActiveListing) {
  // Four runs are added in the order b, a, c, d, so neither the order of insertion nor the id
  // alone gives the expected list.
  RecordsFile file;
  EXPECT_EQ(list_active_merge_handover_runs(file.db).value().size(), 0u);
  // Source, target, worktree key and branch all depend on the id, because the four runs are active
  // together and the unique indexes would refuse a shared value.
  for (const char* id : {"b", "a", "c", "d"}) {
    auto run = new_run(id, std::string("src-") + id, std::string("tgt-") + id);
    run.source_worktree_key = std::string("/wt/") + id;
    run.source_branch = std::string("session/") + id;
    ASSERT_TRUE(insert_merge_handover_run(file.db, run).has_value());
  }
  // Fixed times make the order certain: c is oldest, while a and b share one time and must be
  // ordered by id.
  file.sql("UPDATE merge_handover_runs SET created_at = '2024-01-01T00:00:00.000Z' WHERE run_id IN ('a', 'b');"
           "UPDATE merge_handover_runs SET created_at = '2023-01-01T00:00:00.000Z' WHERE run_id = 'c';");
  ASSERT_TRUE(fail_merge_handover_run_record(file.db, "d", "merge-pending", "x").has_value());
  auto active = list_active_merge_handover_runs(file.db);
  ASSERT_TRUE(active.has_value());
  std::vector<std::string> ids;
  for (const auto& run : *active) ids.push_back(run.run_id);
  EXPECT_THAT(ids, ElementsAre("c", "a", "b"));
  // A failed run leaves the active list but can still be found by its id, with the reason it was
  // given.
  EXPECT_EQ(find_merge_handover_run(file.db, "d").value()->last_error, "x");
}

// The key is the resolved path's bytes: a link to the folder gives the same
// key, two folders differing only in letter case keep their own keys.
TEST(MergeHandoverLedger, WorkspaceKeyIsTheResolvedDirectory) {
  ::qz::testing::RecordsDir dir;
  const auto repo = dir.path() / "Repo";
  std::filesystem::create_directories(repo);
  // Two folders that differ only in case need a file system that tells letter case apart.
  std::filesystem::create_directories(dir.path() / "repo");
  std::filesystem::create_directory_symlink(repo, dir.path() / "link");
  // Resolved here as well, since the temporary folder may itself lie behind a link and its plain
  // path would then not equal the key.
  const auto real = std::filesystem::canonical(repo).string();
  EXPECT_EQ(canonical_workspace_key((dir.path() / "link").string(), "base checkout").value(), real);
  EXPECT_EQ(canonical_workspace_key(repo.string() + "/./", "base checkout").value(), real);
  EXPECT_NE(canonical_workspace_key((dir.path() / "repo").string(), "base checkout").value(), real);

  // The braces below close the stream, so the file exists on disk before it is used. It resolves
  // well but is not a folder, and so gets another message than a missing path.
  std::filesystem::path file = dir.path() / "file";
  { std::ofstream(file) << "x"; }
  EXPECT_THAT(canonical_workspace_key(file.string(), "source worktree"),
              HasError("The source worktree is not a directory"));
  EXPECT_THAT(canonical_workspace_key((dir.path() / "missing").string(), "base checkout"),
              HasError("The base checkout cannot be resolved exactly: No such file or directory (os error 2)"));
  // An empty path is not taken as the current folder; it gets the same answer as a missing one.
  EXPECT_THAT(canonical_workspace_key("", "base checkout"),
              HasError("The base checkout cannot be resolved exactly: No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace qz::git
