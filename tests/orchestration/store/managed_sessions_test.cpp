/*
 * Follows a managed session from reservation through close or settlement, release and recovery. A
 * reservation writes a durable marker that ties a session id to a run, step, attempt and purpose;
 * later calls must present the same owner. Closing also involves the row in the sessions table, so
 * the tests seed that row separately to create matching and mismatched states. In general a call
 * returns true when it changed something and false when there was nothing to do, while conflicts
 * and malformed input are errors.
 */
#include "orchestration/store/managed_sessions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/records/managed_session_binding.hpp"
#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;

// Run r is running; step a has attempts 1 (failed) and 2 (running).
class ManagedSessions : public testing::StoreDatabase {
 protected:
  // Two attempts are needed so that attempt 1 can be refused as stale against the latest, attempt
  // 2.
  ManagedSessions() {
    seed_run("r", "running");
    seed_attempt("r", "a", 1, "failed");
    seed_attempt("r", "a", 2, "running");
  }
  static ManagedSessionOwner owner(std::string session, std::int64_t attempt = 2, std::string purpose = "agent_turn") {
    return {std::move(session), "r", "a", attempt, std::move(purpose)};
  }
  Result<bool> reserve(const ManagedSessionOwner& o) { return reserve_managed_session(*database_, o, clock_); }
  // The row starts open with recognisable old values, so a test can see which columns a close
  // overwrites and which it keeps.
  void session_row(std::string_view id, std::string_view status) {
    sql("INSERT INTO sessions (id, name, project_path, status, created_at, cli_session_id, model, was_open) VALUES "
        "('" +
        std::string(id) + "', 'n', '/p', '" + std::string(status) + "', 'now', 'cli-old', 'model-old', 1)");
  }
};

TEST_F(ManagedSessions, ReservationsBindOneOwnerAndNeverReuseASettledIdentity) {
  EXPECT_THAT(reserve(owner("s1")), HasValue(true));
  // Repeating the exact reservation is harmless: it returns false for the marker already there.
  EXPECT_THAT(reserve(owner("s1")), HasValue(false));
  // The purpose is part of the owner, so the same session under another purpose is a conflict and
  // not a repeat.
  EXPECT_THAT(reserve(owner("s1", 2, "private_review")),
              HasError(std::string(kRefused) + "session s1 already has a different durable orchestration owner"));
  // An attempt holds one active session per purpose. s2 is refused for agent_turn while s1 holds
  // it, yet accepted below for private_review.
  EXPECT_THAT(reserve(owner("s2")),
              HasError(std::string(kRefused) +
                       "orchestration attempt r/a/2 already owns durable session s1 for purpose agent_turn"));
  EXPECT_THAT(reserve(owner("s2", 2, "private_review")), HasValue(true));
  struct Case {
    ManagedSessionOwner owner;
    std::string message;
  };
  // These inputs are refused on their own terms: a blank session, an attempt of 0, a purpose in
  // the wrong case, and attempt 1 when the latest is 2.
  for (const Case& c : {
           Case{owner("  "), "sessionId must not be empty"},
           Case{owner("s3", 0), "attempt must be positive"},
           Case{owner("s3", 2, "Agent_turn"),
                "managed session purpose must be agent_turn, workspace_materialization or private_review"},
           Case{owner("s3", 1, "workspace_materialization"),
                "managed session attempt 1 is stale for step a; latest attempt is 2"},
       }) {
    EXPECT_THAT(reserve(c.owner), HasError(std::string(kRefused) + c.message)) << c.message;
  }
  EXPECT_THAT(settle_managed_session(*database_, "s1", clock_), HasValue(true));
  EXPECT_THAT(settle_managed_session(*database_, "s1", clock_), HasValue(false));
  EXPECT_THAT(reserve(owner("s1")),
              HasError(std::string(kRefused) + "session s1 is a settled orchestration identity and cannot be reused"));
  // Settling keeps the marker. It stays readable, which is how a reuse of s1 is recognised, but
  // the search for an active session no longer finds it.
  auto marker = storage::read_managed_session_marker(*database_, "s1");
  ASSERT_THAT(marker, IsOk());
  ASSERT_TRUE(marker->has_value());
  EXPECT_TRUE((*marker)->settled);
  EXPECT_THAT(find_active_managed_session(*database_, "r", "a", 2, "agent_turn"),
              HasValue(std::optional<std::string>()));
  EXPECT_THAT(reserve(owner("s4")), HasValue(true));  // the attempt may take a new session now
  // The purpose is one not yet taken on this attempt, so the pending status is what causes the
  // refusal.
  sql("UPDATE orchestration_step_attempts SET status = 'pending' WHERE attempt = 2");
  EXPECT_THAT(reserve(owner("s5", 2, "workspace_materialization")),
              HasError(std::string(kRefused) + "managed session reservation requires an active step attempt, found "
                                               "pending"));
}

TEST_F(ManagedSessions, BlankIdsAreAnsweredWithoutTheLock) {
  // With the mutex poisoned, any call that takes the lock fails. Blank ids still get an answer, so
  // they must be handled before locking; the s1 lookup at the end confirms the lock really is
  // unusable.
  poison();
  EXPECT_THAT(storage::find_managed_session_binding(*database_, "  "), HasValue(false));
  auto marker = storage::read_managed_session_marker(*database_, " ");
  ASSERT_THAT(marker, IsOk());
  EXPECT_FALSE(marker->has_value());
  EXPECT_THAT(storage::find_managed_session_binding(*database_, "s1"),
              HasError("Database error: Lock managed session lookup failed: poisoned mutex"));
}

TEST_F(ManagedSessions, AtomicCloseClosesAndSettlesTogetherOnce) {
  ASSERT_THAT(reserve(owner("s1")), HasValue(true));
  ManagedSessionClose close{owner("s1"), std::nullopt, std::nullopt, "2026-12-19T10:00:00Z"};
  // A reservation alone is not enough to close: the sessions row must exist too, and here it is
  // added only afterwards.
  EXPECT_THAT(close_managed_session_atomically(*database_, close, clock_),
              HasError(std::string(kRefused) + "managed session s1 was not found"));
  session_row("s1", "running");
  EXPECT_THAT(close_managed_session_atomically(*database_, close, clock_), HasValue(true));
  // The session is now closed and its marker settled, so the repeat has nothing left to do.
  EXPECT_THAT(close_managed_session_atomically(*database_, close, clock_), HasValue(false));
  // A close that knows no conversation id (after a restart) keeps the stored one.
  EXPECT_EQ(text("SELECT status || '|' || COALESCE(cli_session_id, '-') || '|' || model || '|' || closed_at || '|' || "
                 "was_open FROM sessions WHERE id = 's1'"),
            "closed|cli-old|model-old|2026-12-19T10:00:00Z|0");
  EXPECT_EQ(text("SELECT settled_at FROM orchestration_managed_sessions WHERE session_id = 's1'"), "5000");

  ASSERT_THAT(reserve(owner("s2", 2, "private_review")), HasValue(true));
  // The session row is already closed while its marker is still active. A close refuses this
  // half-finished state and does not settle the marker to match.
  session_row("s2", "closed");
  ManagedSessionClose inconsistent{owner("s2", 2, "private_review"), "cli", "m", "t"};
  EXPECT_THAT(
      close_managed_session_atomically(*database_, inconsistent, clock_),
      HasError(std::string(kRefused) + "session s2 has inconsistent durable close and managed settlement state"));
  // The changes to this input add up, and the reported error shows the order of the checks: a
  // wrong owner is reported before the inconsistent state, and a blank closedAt before the wrong
  // owner.
  inconsistent.owner.purpose = "agent_turn";
  EXPECT_THAT(close_managed_session_atomically(*database_, inconsistent, clock_),
              HasError(std::string(kRefused) + "session s2 belongs to a different orchestration owner or purpose"));
  inconsistent.closed_at = "   ";
  EXPECT_THAT(close_managed_session_atomically(*database_, inconsistent, clock_),
              HasError(std::string(kRefused) + "closedAt must not be empty"));
  EXPECT_EQ(text("SELECT settled_at IS NULL FROM orchestration_managed_sessions WHERE session_id = 's2'"), "1");
}

TEST_F(ManagedSessions, ReleaseOnlyWhileNothingNamesTheSession) {
  ASSERT_THAT(reserve(owner("s1")), HasValue(true));
  ASSERT_THAT(reserve(owner("s2", 2, "private_review")), HasValue(true));
  // Release needs the exact owner. s1 is reserved for agent_turn, so naming private_review
  // releases nothing.
  EXPECT_THAT(release_exact_managed_session(*database_, owner("s1", 2, "private_review")), HasValue(false));
  // An attempt row that names the session blocks its release even when the owner matches; clearing
  // the column below lifts the block.
  sql("UPDATE orchestration_step_attempts SET session_id = 's1' WHERE attempt = 2");
  EXPECT_THAT(release_exact_managed_session(*database_, owner("s1")), HasValue(false));
  sql("UPDATE orchestration_step_attempts SET session_id = NULL");
  // The sessions row serves two checks: it gives the recovery listing a was_open value for s2, and
  // it later keeps s2 from being released.
  session_row("s2", "running");
  auto listed = list_active_managed_sessions_for_recovery(*database_, "r");
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 2U);
  EXPECT_EQ((*listed)[0].session_id, "s1");
  EXPECT_EQ((*listed)[0].was_open, std::nullopt);  // no session row
  EXPECT_EQ((*listed)[1].was_open, true);
  EXPECT_THAT(release_exact_managed_session(*database_, owner("s1")), HasValue(true));
  EXPECT_THAT(release_exact_managed_session(*database_, owner("s2", 2, "private_review")), HasValue(false));
  EXPECT_EQ(text("SELECT group_concat(session_id) FROM orchestration_managed_sessions"), "s2");
}

TEST_F(ManagedSessions, CompletedPrivateReviewSettlesItsReviewer) {
  ASSERT_THAT(reserve(owner("s2", 2, "private_review")), HasValue(true));
  // The review is marked completed but has no result_json. That status alone does not settle the
  // session; recovery succeeds once a result is stored.
  sql("INSERT INTO orchestration_review_executions (execution_id, run_id, step_id, attempt, gate_id, session_id, "
      "source_sha, target_sha, target_branch, status, created_at) VALUES ('x', 'r', 'a', 2, 'g', 's2', 's', 't', "
      "'main', 'completed', 1)");
  EXPECT_THAT(recover_completed_private_review_session(*database_, "s2", "r", "a", 2, clock_), HasValue(false));
  sql("UPDATE orchestration_review_executions SET result_json = '{}'");
  EXPECT_THAT(recover_completed_private_review_session(*database_, "s2", "r", "a", 2, clock_), HasValue(true));
}

}  // namespace
}  // namespace qz::orchestration
