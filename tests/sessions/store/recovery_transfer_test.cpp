/*
 * Hands a worktree and CLI identity from a source session to a target session, then takes the
 * handover back. A transfer writes the identity to the target, retires the source and returns a
 * snapshot; the rollback uses that snapshot to restore the source and remove the target. A
 * rollback must follow its transfer before the source's lifecycle changes, or it is refused. The
 * tests read the rows directly after refusals to see that both steps of a failed call were undone.
 */
#include "sessions/store/recovery_transfer.hpp"

#include <filesystem>

#include "support/records_file.hpp"

namespace qz::sessions {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::RecordsFile;
using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

// A project with a target 't' and a live source 's' on worktree /w, branch 'b'.
struct RecoveryFile : RecordsFile {
  // The second and third arguments of session() extend its column and value lists. Rows start out
  // closed, so s needs the update to idle to count as live.
  RecoveryFile() {
    session("t", ", cli_session_id", ", 'cli-t'");
    session("s", ", isolation, worktree_path, branch, cli_session_id, is_pinned, auto_continue, was_open",
            ", 'worktree', '/w', 'b', 'cli-s', 1, 1, 1");
    sql("UPDATE sessions SET status = 'idle' WHERE id = 's'");
  }
  // The padded CLI id is stored trimmed, as cli-new. CLOSED is no real time: closed_at reaches the
  // source row as the text given here. The request holds a view of the worktree path, so the
  // caller's string must outlive it.
  RecoveryOwnershipRequest request(std::optional<std::string_view> worktree = "/w") const {
    return {.target_session_id = "t", .isolation = "worktree", .worktree_path = worktree, .branch = "b",
            .cli_session_id = "  cli-new ", .source_session_id = "s", .closed_at = "CLOSED"};
  }
};

TEST(RecoveryTransfer, RequestChecksRunBeforeTheDatabase) {
  RecoveryFile file;
  struct Case {
    RecoveryOwnershipRequest request;
    std::string text;
  };
  // Mode names are case-sensitive. In shared mode even an empty path counts as given, while in
  // worktree mode a branch of spaces counts as empty. The last request is well formed and fails on
  // the row lookup instead.
  const std::vector<Case> cases = {
      {{.target_session_id = "t", .isolation = "Worktree"}, "Unsupported recovery isolation mode: Worktree"},
      {{.target_session_id = "t", .isolation = "shared", .worktree_path = ""},
       "Shared recovery ownership cannot include a worktree path or branch"},
      {{.target_session_id = "t", .isolation = "worktree", .worktree_path = "/w", .branch = "  "},
       "Worktree recovery ownership requires a non-empty path and branch"},
      {{.target_session_id = "nope", .isolation = "shared"}, "Recovery target session nope was not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(transfer_recovery_ownership(file.db, c.request), HasError(db_error(c.text)));
  }
}

TEST(RecoveryTransfer, PublishesTheIdentityRetiresTheSourceAndRollsBackWhileUnchanged) {
  RecoveryFile file;
  auto snapshot = transfer_recovery_ownership(file.db, file.request());
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().display();
  ASSERT_TRUE(snapshot->has_value());
  // The previous values are what a rollback writes back; the retired ones are what it compares
  // with the row first.
  EXPECT_EQ(**snapshot, (RecoverySourceSnapshot{.session_id = "s", .previous_status = "idle",
                                                .retired_status = "closed", .retired_closed_at = "CLOSED",
                                                .previous_was_open = true, .previous_is_pinned = true}));
  // The source gives up its open and pinned flags but keeps its CLI id, path and branch, so both
  // rows now name the same worktree. The target's own status stays closed.
  EXPECT_THAT(file.rows("SELECT id, isolation, worktree_path, branch, cli_session_id, was_open, had_activity, "
                        "is_pinned, auto_continue, status, closed_at FROM sessions ORDER BY id"),
              ElementsAre("s|worktree|/w|b|cli-s|0|0|0|1|closed|CLOSED",
                          "t|worktree|/w|b|cli-new|1|1|1|1|closed|NULL"));

  // Pinned again after the transfer: the rollback is undone, the target stays.
  file.sql("UPDATE sessions SET is_pinned = 1 WHERE id = 's'");
  EXPECT_THAT(rollback_failed_recovery(file.db, "t", "s", *snapshot),
              HasError(db_error("Restore recovery source s failed: lifecycle no longer matches the retired snapshot")));
  EXPECT_THAT(file.rows("SELECT COUNT(*) FROM sessions WHERE id = 't'"), ElementsAre("1"));
  file.sql("UPDATE sessions SET is_pinned = 0 WHERE id = 's'");
  // A refused rollback does not use up the snapshot. With the pin back at 0 the source matches its
  // retired state again, so the same call removes t and restores s.
  EXPECT_THAT(rollback_failed_recovery(file.db, "t", "s", *snapshot), IsOk());
  EXPECT_THAT(file.rows("SELECT id, status, closed_at, was_open, is_pinned FROM sessions ORDER BY id"),
              ElementsAre("s|idle|NULL|1|1"));
}

TEST(RecoveryTransfer, ALiveCompetitorByCliIdBranchOrCanonicalPathRefusesAndChangesNothing) {
  ::qz::testing::RecordsDir dir;
  const auto real = dir.path() / "real";
  std::filesystem::create_directories(real);
  // The link and the folder differ as text but resolve to one directory, which needs both to exist
  // on disk.
  std::filesystem::create_directory_symlink(real, dir.path() / "link");
  const std::string real_path = real.string();
  const std::string link_path = (dir.path() / "link").string();
  struct Case {
    std::string name;
    std::string assignments;  // of the competitor 'c', in project '/p' unless given
    std::string requested;  // worktree path of the request
    bool blocks;
  };
  // A competitor is compared with the source's CLI id cli-s as well, trimmed and across projects.
  // A branch match counts within one project only, since /other may have its own b. The path rows
  // use branch x so that nothing but the path can match. '/missing/../w' would reduce to /w by its
  // text, but a path that does not exist is compared as written, so it does not block.
  const std::vector<Case> cases = {
      {"source's CLI id in another project", "project_path = '/other', cli_session_id = ' cli-s '", real_path, true},
      {"same branch, other path", "worktree_path = '/elsewhere', branch = 'b'", real_path, true},
      {"same branch, other project", "project_path = '/other', branch = 'b'", real_path, false},
      {"symlinked path to the same folder", "worktree_path = '" + link_path + "', branch = 'x'", real_path, true},
      {"missing path matches by text only", "worktree_path = '/missing/../w', branch = 'x'", "/w", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryFile file;
    // Keeps the source's path equal to the requested one, so that a refusal can come from the
    // competitor alone.
    file.sql("UPDATE sessions SET worktree_path = '" + c.requested + "' WHERE id = 's'");
    file.session("c");
    // Rows start closed, and a closed c would not compete.
    file.sql("UPDATE sessions SET status = 'connected', " + c.assignments + " WHERE id = 'c'");
    auto result = transfer_recovery_ownership(file.db, file.request(c.requested));
    if (c.blocks) {
      EXPECT_THAT(result, HasError(db_error("Recovery identity is already owned by non-terminal session c")));
      // Rows come back in id order: s is still idle and t still has its old CLI id, so the refusal
      // left no partial write.
      EXPECT_THAT(file.rows("SELECT status, cli_session_id FROM sessions WHERE id IN ('s', 't') ORDER BY id"),
                  ElementsAre("idle|cli-s", "closed|cli-t"));
    } else {
      EXPECT_TRUE(result.has_value()) << result.error().display();
    }
    // A closed or errored competitor never blocks.
    if (c.blocks) {
      file.sql("UPDATE sessions SET status = 'errored' WHERE id = 'c'");
      EXPECT_TRUE(transfer_recovery_ownership(file.db, file.request(c.requested)).has_value());
    }
  }
}

TEST(RecoveryTransfer, SourceMismatchesRollTheTargetBack) {
  RecoveryFile file;
  auto request = file.request();
  request.source_session_id = "ghost";
  file.sql("UPDATE sessions SET status = 'closed' WHERE id = 's'");  // else it competes for the branch
  EXPECT_THAT(transfer_recovery_ownership(file.db, request),
              HasError(db_error("Recovery source session ghost was not found")));
  request.source_session_id = "s";
  // The source still holds branch b, so a target moved to branch other no longer matches it.
  request.branch = "other";
  EXPECT_THAT(transfer_recovery_ownership(file.db, request),
              HasError(db_error("Recovery source s does not own target t's worktree branch")));
  // After two failed transfers the target has its first values again: shared, not open, cli-t.
  // Both the missing source and the mismatched one undo the target's update.
  EXPECT_THAT(file.rows("SELECT isolation, was_open, cli_session_id FROM sessions WHERE id = 't'"),
              ElementsAre("shared|0|cli-t"));
  // An errored source keeps its status and closing time.
  file.sql("UPDATE sessions SET status = 'errored', closed_at = 'E' WHERE id = 's'");
  auto snapshot = transfer_recovery_ownership(file.db, file.request());
  ASSERT_TRUE(snapshot.has_value() && snapshot->has_value());
  EXPECT_EQ((*snapshot)->retired_status, "errored");
  // The request brings CLOSED as its closing time, but the row's own E stays, and the snapshot has
  // to record it for a later rollback to match the row.
  EXPECT_EQ((*snapshot)->retired_closed_at, "E");
}

TEST(RecoveryTransfer, RollbackArgumentChecksAndFreshStart) {
  RecoveryFile file;
  // A snapshot must be present exactly when a separate source was retired, and it must name that
  // source. The four refusals cover a source equal to the target, a missing snapshot, a wrong id
  // and no source at all.
  const RecoverySourceSnapshot other{.session_id = "x"};
  EXPECT_THAT(rollback_failed_recovery(file.db, "t", "t", other),
              HasError(db_error("Same-session recovery rollback cannot restore a retired source")));
  EXPECT_THAT(rollback_failed_recovery(file.db, "t", "s", std::nullopt),
              HasError(db_error("Recovery rollback for source s is missing its lifecycle snapshot")));
  EXPECT_THAT(rollback_failed_recovery(file.db, "t", "s", other),
              HasError(db_error("Recovery rollback snapshot x does not match source s")));
  EXPECT_THAT(rollback_failed_recovery(file.db, "t", std::nullopt, other),
              HasError(db_error("Fresh recovery rollback received an unexpected source snapshot")));
  // The transfer on the next line still finds t, so a rollback with source and target the same
  // keeps the row.
  EXPECT_THAT(rollback_failed_recovery(file.db, "t", "t", std::nullopt), IsOk());
  // A session recovering into itself retires no other row, so success comes with an empty
  // snapshot.
  EXPECT_THAT(transfer_recovery_ownership(file.db, {.target_session_id = "t", .isolation = "shared",
                                                    .source_session_id = "t", .closed_at = "C"}),
              ::qz::testing::HasValue(std::optional<RecoverySourceSnapshot>{}));
  // Without a source there is nothing to restore, and the rollback just deletes the target.
  EXPECT_THAT(rollback_failed_recovery(file.db, "t", std::nullopt, std::nullopt), IsOk());
  EXPECT_THAT(file.rows("SELECT id FROM sessions ORDER BY id"), ElementsAre("s"));
}

}  // namespace
}  // namespace qz::sessions
