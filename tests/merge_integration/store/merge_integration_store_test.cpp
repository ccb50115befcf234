/*
 * Tests the life of a run's ledger row: reservation, revisions guarded by a compare-and-swap,
 * forced release, and decoding of stored rows. The database tests build a `Ledger`, whose session
 * and directories match the receipt from `run()`, then copy that receipt and bend a field to
 * provoke a given refusal. Where several refusals could apply, the expected text also fixes which
 * check comes first. Row counts and contents read back with SQL show that refused calls left the
 * ledger as it was. The boundary test needs no database: it encodes a payload and decodes rows
 * built by hand.
 */
#include "merge_integration/store/merge_integration_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "storage/merge_integration/merge_integration_codec.hpp"
#include "support/merge_integration_runs.hpp"
#include "support/records_file.hpp"

namespace qz::merge_integration {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::HasError;
using ::qz::testing::HasErrorContaining;
using ::qz::testing::IsOk;
using storage::testing::accepted;
using ::testing::ElementsAre;
using storage::testing::fresh_run;

// A project and a worktree that exist, and the session that owns them.
struct Ledger : ::qz::testing::RecordsFile {
  // The base class and the path members are ready before this body runs. The session added here
  // has the id and branch that `run()` puts into its receipt; change one without the other and
  // reservations are refused.
  Ledger() {
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(worktree);
    add_session("s-r", worktree, "qz/r");
  }
  // The values are pasted into the SQL text unescaped, so an argument with a single quote would
  // break the statement.
  void add_session(const std::string& id, const std::filesystem::path& tree, const std::string& branch,
                   const std::string& isolation = "worktree") {
    sql(fmt::format("INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path, "
                    "branch) VALUES ('{}', 'n', '{}', 'connected', '2026-01-01', '{}', '{}', '{}')",
                    id, project.string(), isolation, tree.string(), branch));
  }
  // Returns a fresh value, so a test can alter its copy freely. The session and branch are set to
  // those of the stored session, because a reservation compares them with its row.
  storage::MergeIntegrationRun run(const std::string& id = "r") const {
    auto made = fresh_run(id, project.string(), worktree.string());
    made.session_id = "s-r";
    made.source_branch = "qz/r";
    return made;
  }
  // The capital letter matters: a later test creates `repo` beside it to show that keys keep their
  // case.
  std::filesystem::path project = dir.path() / "Repo";
  std::filesystem::path worktree = dir.path() / "wt";
  const storage::MergeIntegrationTransitionProofs none{};
};

TEST(MergeIntegrationStore, ReservationIsIdempotentAndRefusesOtherReceipts) {
  Ledger ledger;
  const storage::MergeIntegrationRun run = ledger.run();
  auto first = reserve_merge_integration_record(ledger.db, run, ledger.none);
  ASSERT_THAT(first, IsOk());
  // Revisions start at 1, which is the value the first persist has to expect.
  EXPECT_EQ(first->revision, 1);
  EXPECT_THAT(reserve_merge_integration_record(ledger.db, run, ledger.none), IsOk());
  // One row after two calls shows that the repeat inserted nothing. The keys equal the unresolved
  // path text here, which holds while the temporary directory's own path contains no links.
  EXPECT_THAT(ledger.rows("SELECT revision, source_session_id, project_path_key, source_worktree_key, status "
                          "FROM merge_integration_runs"),
              ElementsAre(fmt::format("1|s-r|{}|{}|active", ledger.project.string(), ledger.worktree.string())));

  // Same id and same identity, but another message: a repeat counts as idempotent when the whole
  // receipt matches, not just the id.
  storage::MergeIntegrationRun reworded = run;
  reworded.message = "Other";
  EXPECT_THAT(reserve_merge_integration_record(ledger.db, reworded, ledger.none),
              HasError(db_error("Invalid merge integration run: run r already exists with a different receipt; list "
                                "and reconcile it")));
  // A new base branch also makes the receipt different, yet the identity error is expected, so
  // identity is compared before the rest of the receipt.
  storage::MergeIntegrationRun rebased = run;
  rebased.base_branch = "develop";
  EXPECT_THAT(reserve_merge_integration_record(ledger.db, rebased, ledger.none),
              HasError(db_error("Invalid merge integration run: run r already exists with a different immutable "
                                "identity")));
  // A second run of the same session meets the unique active index.
  auto second = reserve_merge_integration_record(ledger.db, ledger.run("r2"), ledger.none);
  // SQLite names the violated columns after this text, so a substring is compared. The refusal
  // comes from the database's constraint, not from a check on the receipt.
  EXPECT_THAT(second, HasErrorContaining(("Database error: Reserve merge integration run failed: UNIQUE constraint failed")));
  storage::MergeIntegrationRun late = run;
  // A third active run would hit the unique index as well; the phase error shows that the starting
  // state is checked before the insert.
  late.id = "r3";
  late.phase = "checkpoint";
  EXPECT_THAT(reserve_merge_integration_record(ledger.db, late, ledger.none),
              HasError(db_error("Invalid merge integration run: new receipts must start queued in preflight; only a "
                                "backend-verified active recovery receipt may start later")));
  EXPECT_THAT(ledger.rows("SELECT COUNT(*) FROM merge_integration_runs"), ElementsAre("1"));
}

TEST(MergeIntegrationStore, ReservationChecksPathsAndTheDurableSession) {
  Ledger ledger;
  storage::MergeIntegrationRun same_dir = ledger.run();
  // The trailing `/.` makes the text differ from the project path while it resolves to the same
  // directory, so the comparison must use resolved paths.
  same_dir.worktree_path = ledger.project.string() + "/.";
  EXPECT_THAT(reserve_merge_integration_record(ledger.db, same_dir, ledger.none),
              HasError(db_error("Invalid merge integration run: project_path and worktree_path resolve to the same "
                                "directory")));
  storage::MergeIntegrationRun other_branch = ledger.run();
  // Project, worktree and session still match; a differing branch alone is enough to lose
  // ownership.
  other_branch.source_branch = "qz/other";
  EXPECT_THAT(reserve_merge_integration_record(ledger.db, other_branch, ledger.none),
              HasError(db_error("Invalid merge integration run: session_id s-r does not own the canonical "
                                "project/worktree/source-branch identity")));
  storage::MergeIntegrationRun unresolved = ledger.run();
  unresolved.project_path = (ledger.dir.path() / "missing").string();
  EXPECT_THAT(reserve_merge_integration_record(ledger.db, unresolved, ledger.none),
              HasErrorContaining(("Invalid merge integration run: project_path cannot be resolved exactly: ")));
  // Linux keys are the resolved path: a link gives the same key, another case does not.
  std::filesystem::create_directory_symlink(ledger.project, ledger.dir.path() / "link");
  EXPECT_EQ(*storage::canonical_path_key((ledger.dir.path() / "link").string(), "p"), ledger.project.string());
  // Needs a case-sensitive file system; on another, `repo` and `Repo` would be one directory.
  std::filesystem::create_directories(ledger.dir.path() / "repo");
  EXPECT_NE(*storage::canonical_path_key((ledger.dir.path() / "repo").string(), "p"), ledger.project.string());
}

TEST(MergeIntegrationStore, PersistReplaysComparesAndSwapsAndKeepsIdentity) {
  Ledger ledger;
  const storage::MergeIntegrationRun run = ledger.run();
  ASSERT_THAT(reserve_merge_integration_record(ledger.db, run, ledger.none), IsOk());
  // The receipt equals the stored one, so it would count as a replay. The error shows that the
  // range of the expected revision is checked before that.
  EXPECT_THAT(persist_merge_integration_revision(ledger.db, run, 0, ledger.none),
              HasError(db_error("Invalid merge integration run: expected_revision must be at least 1")));
  storage::MergeIntegrationRun next = run;
  next.message = "Checkpointing";
  next.phase = "checkpoint";
  next.updated_at = "2026-01-01T00:00:01.000Z";
  // The stored revision is 1 and 1 is expected, so the swap succeeds and moves the row to 2.
  auto second = persist_merge_integration_revision(ledger.db, next, 1, ledger.none);
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->revision, 2);
  // An exact replay comes back as stored, whatever the (valid) revision.
  auto replay = persist_merge_integration_revision(ledger.db, next, 7, ledger.none);
  // Revision 7 matches nothing stored, yet the call succeeds and the revision stays 2: a replay is
  // recognised before the compare-and-swap and does not count as a new revision.
  ASSERT_THAT(replay, IsOk());
  EXPECT_EQ(replay->revision, 2);
  // The message has to change, or this would pass as another replay and the outdated revision
  // would go unnoticed.
  storage::MergeIntegrationRun stale = next;
  stale.message = "Again";
  EXPECT_THAT(persist_merge_integration_revision(ledger.db, stale, 1, ledger.none),
              HasError(db_error("Merge integration run r revision compare-and-swap failed: expected 1, found 2")));
  // The expected revision 2 is correct here, which leaves the changed base branch as the reason
  // for refusal.
  storage::MergeIntegrationRun rebased = next;
  rebased.base_branch = "develop";
  EXPECT_THAT(persist_merge_integration_revision(ledger.db, rebased, 2, ledger.none),
              HasError(db_error("Invalid merge integration run: run r immutable identity cannot be changed")));
  // Built from `stale` so that it is no replay. Its time is one millisecond before the stored
  // 00:00:01.000.
  storage::MergeIntegrationRun earlier = stale;
  earlier.updated_at = "2026-01-01T00:00:00.999Z";
  EXPECT_THAT(persist_merge_integration_revision(ledger.db, earlier, 2, ledger.none),
              HasError(db_error("Invalid merge integration run: updated_at cannot move backwards")));
  // A hand-over to a session of another worktree is refused.
  std::filesystem::create_directories(ledger.dir.path() / "other");
  // This session shares the project and the branch; its worktree is what differs.
  ledger.add_session("s-other", ledger.dir.path() / "other", "qz/r");
  storage::MergeIntegrationRun handed = stale;
  handed.session_id = "s-other";
  EXPECT_THAT(persist_merge_integration_revision(ledger.db, handed, 2, ledger.none),
              HasError(db_error("Invalid merge integration run: session_id s-other does not own the canonical "
                                "project/worktree/source-branch identity")));
  // Still the second revision with its message: none of the refused writes above changed the row.
  EXPECT_THAT(ledger.rows("SELECT revision, json_extract(payload_json, '$.message') FROM merge_integration_runs"),
              ElementsAre("2|Checkpointing"));
}

TEST(MergeIntegrationStore, ForceReleaseArchivesThePriorRow) {
  Ledger ledger;
  const storage::MergeIntegrationRun run = ledger.run();
  ASSERT_THAT(reserve_merge_integration_record(ledger.db, run, ledger.none), IsOk());
  // Taken before the release rewrites the row, to be compared with the archived copy below.
  const auto prior = ledger.rows("SELECT payload_json FROM merge_integration_runs");
  EXPECT_THAT(force_release_merge_integration_record(ledger.db, "r", 2, true),
              HasError(db_error("Merge integration run r revision compare-and-swap failed: expected 2, found 1")));
  // Unverified: cancelled whatever the live proof says.
  auto released = force_release_merge_integration_record(ledger.db, "r", 1, true);
  ASSERT_THAT(released, IsOk());
  // A release counts as a revision too, so the row moves from 1 to 2.
  EXPECT_EQ(released->revision, 2);
  EXPECT_EQ(released->run.status, "cancelled");
  EXPECT_TRUE(released->run.force_released);
  EXPECT_EQ(released->run.message,
            "Force-released by the user without a live integration proof for qz/r; the receipt was cancelled and its "
            "exact prior state archived in the force-release audit ledger.");
  // SQL evaluates the comparison to 1 when true, so the last field shows that the archive's
  // release time equals the run's new `updated_at`.
  EXPECT_THAT(ledger.rows("SELECT prior_revision, prior_status, outcome, released_at = '" + released->run.updated_at +
                          "' FROM merge_integration_force_releases"),
              ElementsAre("1|active|cancelled|1"));
  const auto snapshot = ledger.rows("SELECT prior_row_json FROM merge_integration_force_releases");
  ASSERT_EQ(snapshot.size(), 1u);
  const auto parsed = json::parse(snapshot[0]);
  ASSERT_TRUE(parsed.has_value());
  std::string keys;
  // Joining the keys in iteration order pins both the names and their order in the archived row; a
  // column added to the snapshot has to be added here too.
  for (const auto& [key, value] : *parsed->as_object()) keys += key + ",";
  EXPECT_EQ(keys,
            "runId,schemaVersion,revision,sourceSessionId,currentSessionId,projectPath,projectPathKey,"
            "sourceWorktreePath,sourceWorktreeKey,sourceBranch,baseBranch,sessionBaseTreeSha,intent,status,"
            "payloadJson,createdAt,updatedAt,");
  // The payload is archived as a string inside the JSON, not as a nested object, so its exact
  // bytes can be compared.
  EXPECT_EQ(*parsed->find("payloadJson")->as_string(), prior[0]);
  EXPECT_TRUE(parsed->find("sessionBaseTreeSha")->is_null());
  // Revision 2 is now the right one, so the refusal comes from the terminal status; the count
  // below shows that no second archive row was written.
  EXPECT_THAT(force_release_merge_integration_record(ledger.db, "r", 2, true),
              HasError(db_error("Merge integration run r is already terminal (cancelled) and needs no force release")));
  EXPECT_THAT(ledger.rows("SELECT COUNT(*) FROM merge_integration_force_releases"), ElementsAre("1"));
}

// The payload boundary on both sides: 262144 bytes pass, one more fails.
TEST(MergeIntegrationStore, PayloadBoundaryAndRowDecoding) {
  storage::MergeIntegrationRun run = fresh_run("r", "/gone/p", "/gone/w");
  // The size without conflicted files; the rest of the limit is filled with entries of that list.
  const std::size_t base = json::encode_text(run).size();
  run.conflicted_files.push_back(std::string(4096, 'f'));
  // With an empty list written as `[]`, this is 4098: 4096 letters and two quotes. Later entries
  // take one more byte for the comma.
  const std::size_t one_entry = json::encode_text(run).size() - base;
  run.conflicted_files.clear();
  std::size_t remaining = 262144 - base;
  // The 8 spare bytes cover that comma and leave room for the last entry. With entries of 4098
  // bytes, the loop goes on from 4107 remaining and leaves 8, so `remaining - 3` below cannot wrap
  // around.
  while (remaining > one_entry + 8) {
    run.conflicted_files.push_back(std::string(4096, 'f'));
    remaining = 262144 - json::encode_text(run).size();
  }
  // Fills the rest exactly: with 100 bytes remaining, 97 letters and 3 bytes of punctuation make
  // 100.
  run.conflicted_files.push_back(std::string(remaining - 3, 'g'));  // `,"` and `"`
  auto exact = storage::encode_merge_integration_payload(run);
  ASSERT_THAT(exact, IsOk());
  ASSERT_EQ(exact->size(), 262144u);
  run.conflicted_files.back().push_back('h');
  EXPECT_THAT(storage::encode_merge_integration_payload(run),
              HasError(db_error("Invalid merge integration run: payload exceeds the 262144-byte limit")));

  // The columns must repeat what the payload says, or decoding refuses the row. The source session
  // may differ from the current one, as `s` and `s-r` do here.
  storage::MergeIntegrationLedgerRow row{.run_id = "r", .schema_version = 1, .revision = 1, .source_session_id = "s",
                                .current_session_id = "s-r", .project_path = "/gone/p", .project_path_key = "/gone/p",
                                .source_worktree_path = "/gone/w", .source_worktree_key = "/gone/w",
                                .source_branch = "qz/r", .base_branch = "main", .intent = "finish_branch",
                                .status = "active", .payload_json = *exact, .created_at = run.created_at,
                                .updated_at = run.updated_at};
  // Gone directories skip the key comparison.
  EXPECT_THAT(storage::decode_merge_integration_row(row), IsOk());
  // A trailing space is valid JSON, so the size of 262145 bytes is the sole reason to refuse this
  // row.
  auto bigger = row;
  bigger.payload_json.push_back(' ');
  EXPECT_THAT(storage::decode_merge_integration_row(bigger),
              HasError(db_error("Invalid merge integration run: stored run r exceeds the payload boundary")));
  auto repeated = row;
  // `substr(1)` drops the opening brace of the encoded run, so its fields follow the extra `id`.
  // Both ids hold `r`: the repetition itself is refused, not a conflict of values.
  repeated.payload_json = R"({"id":"r",)" + json::encode_text(fresh_run("r", "/gone/p", "/gone/w")).substr(1);
  EXPECT_THAT(storage::decode_merge_integration_row(repeated),
              HasError(db_error("Invalid merge integration run: stored run r payload is malformed: duplicate field `id`")));
  auto revision_zero = row;
  revision_zero.revision = 0;
  EXPECT_THAT(storage::decode_merge_integration_row(revision_zero),
              HasError(db_error("Invalid merge integration run: stored run r has invalid revision 0")));
  // The payload still says active, so column and payload contradict each other.
  auto completed_column = row;
  completed_column.status = "completed";
  EXPECT_THAT(storage::decode_merge_integration_row(completed_column),
              HasError(db_error("Invalid merge integration run: stored run r payload does not match its checked "
                                "identity/status columns")));
  // The raw paths still differ; equal keys alone make the row invalid, as project and worktree
  // must be two directories.
  auto same_keys = row;
  same_keys.source_worktree_key = same_keys.project_path_key;
  EXPECT_THAT(storage::decode_merge_integration_row(same_keys),
              HasError(db_error("Invalid merge integration run: stored run r has invalid canonical path identities")));
}

// A directory that now resolves elsewhere makes the row undecodable; a gone one does not.
TEST(MergeIntegrationStore, MovedDirectoryIdentityFailsDecoding) {
  Ledger ledger;
  ASSERT_THAT(reserve_merge_integration_record(ledger.db, ledger.run(), ledger.none), IsOk());
  // The stored path now leads nowhere, so there is no key to compare and the row still decodes.
  std::filesystem::rename(ledger.project, ledger.dir.path() / "Repo-old");
  auto gone = storage::list_active_merge_integration_entries(ledger.db);
  ASSERT_THAT(gone, IsOk());
  EXPECT_TRUE((*gone)[0].decoded.has_value());
  std::filesystem::create_directories(ledger.dir.path() / "elsewhere");
  // The old path exists again but resolves to `elsewhere`, which no longer equals the key stored
  // at reservation.
  std::filesystem::create_directory_symlink(ledger.dir.path() / "elsewhere", ledger.project);
  auto moved = storage::list_active_merge_integration_entries(ledger.db);
  ASSERT_THAT(moved, IsOk());
  // An undecodable row does not make the listing fail or disappear from it; the entry carries the
  // failure text instead.
  ASSERT_EQ(moved->size(), 1u);
  EXPECT_FALSE((*moved)[0].decoded.has_value());
  EXPECT_EQ((*moved)[0].decode_failure,
            "Database error: Invalid merge integration run: stored run r canonical project identity no longer matches");
  // The path column stays readable without a decoded run, so a caller can still tell which
  // worktree the entry concerns.
  EXPECT_EQ((*moved)[0].source_worktree_path, ledger.worktree.string());
}

}  // namespace
}  // namespace qz::merge_integration
