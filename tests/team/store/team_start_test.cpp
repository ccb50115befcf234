/*
 * Drives a Team run through its start against a real database file: a lead reserves a run, worker
 * sessions are bound to it with plain SQL, and then either a registration or an abort takes the
 * reservation. The two exits exclude each other, so once one has won, the calls of the other are
 * refused. The abort has a fixed order: claim it, let the workers disconnect, delete them, roll
 * back. The later tests turn to the admission fence, base generation and write leases kept for the
 * same run. Refusals are compared by exact message, and stored state by rows whose columns are
 * joined with '|'.
 */
#include "team/store/team_start.hpp"

#include "support/records_file.hpp"
#include "team/store/team_control.hpp"

namespace qz::team {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::RecordsFile;
using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

// A lead 'lead' and two provisional workers 'w1', 'w2' on the same workspace.
struct TeamStartFile : RecordsFile {
  // The worker rows have to exist before bind_workers() runs, because an UPDATE that matches no
  // row succeeds without changing anything.
  TeamStartFile() {
    session("lead");
    session("w1");
    session("w2");
  }
  // The ids follow the run, so two reservations in one database cannot clash on them: "tr-1" gives
  // "tm-lead" and "te-start-tr-1", "tr-2" gives "tm-lead-tr-2" and "te-start-tr-2". What remains
  // to refuse a second call is the state of the lead. The default multiplier of 3 counts the lead
  // and the two workers.
  Result<void> reserve(std::string_view run = "tr-1", std::int64_t multiplier = 3) {
    const std::string member = run == "tr-1" ? "tm-lead" : "tm-lead-" + std::string(run);
    const std::string event = "te-start-" + std::string(run);
    return reserve_team_start(db, {.run_id = run, .lead_member_id = member, .event_id = event,
                                   .lead_session_id = "lead", .project_path = "/p", .workspace_path = "/p",
                                   .multiplier = multiplier, .mode = "advisory", .config_json = "{}", .now = 10});
  }
  // Sets the status as well as the binding, so a second call also turns closed or errored workers
  // back into connected ones. Columns such as closed_at and was_open keep their values.
  void bind_workers(std::string_view run = "tr-1") {
    sql("UPDATE sessions SET status = 'connected', team_run_id = '" + std::string(run) +
        "', team_role = 'worker' WHERE id IN ('w1', 'w2')");
  }
  // Repeats the values reserve() stored, so it registers as it stands and a test changes just the
  // field it wants refused. Its time of 20 lies after the reservation's 10, which keeps the events
  // in order.
  TeamRegistration registration(std::string_view event = "te-reg") const {
    return {.run_id = "tr-1", .lead_session_id = "lead", .project_path = "/p", .workspace_path = "/p",
            .multiplier = 3, .mode = "advisory",
            .workers = {{"tm-1", "w1", 1}, {"tm-2", "w2", 2}}, .event_id = event, .now = 20};
  }
  // The kind breaks ties between events of the same time, so the result does not depend on the
  // order SQLite happens to return.
  std::vector<std::string> events() { return rows("SELECT kind FROM team_events ORDER BY ts, kind"); }
};

TEST(TeamStart, ReserveRegisterTwiceThenTheAbortFenceRefuses) {
  TeamStartFile file;
  ASSERT_THAT(file.reserve(), IsOk());
  // The new run id does not help: one lead may hold a single active run. The next check finds one
  // control row, so the refused call left none behind.
  EXPECT_THAT(file.reserve("tr-2"), HasError(db_error("Lead session lead already owns active Team run tr-1")));
  EXPECT_THAT(file.rows("SELECT admission_state, cancellation_epoch FROM team_run_control"), ElementsAre("open|0"));
  file.bind_workers();

  auto bad = file.registration();
  bad.mode = "strict";
  EXPECT_THAT(register_reserved_team_run(file.db, bad),
              HasError(db_error("Reserved Team run identity does not match registration")));
  bad = file.registration();
  // Two workers satisfy the count for a multiplier of 3, but both entries name w1 and w2 is
  // absent. Only a comparison of the session sets can tell this from a valid registration.
  bad.workers = {{"tm-1", "w1", 1}, {"tm-1b", "w1", 2}};
  EXPECT_THAT(register_reserved_team_run(file.db, bad),
              HasError(db_error("Reserved Team worker set changed during registration")));

  // The refused attempts above left the reservation usable, so the unchanged registration still
  // goes through.
  auto run = register_reserved_team_run(file.db, file.registration());
  ASSERT_TRUE(run.has_value()) << run.error().display();
  EXPECT_EQ(run->status, "running");
  // Registering again is allowed and replaces the worker members: tm-3 and tm-4 take the places of
  // tm-1 and tm-2. It adds no second run_registered event, even though it brings its own event id.
  auto again = file.registration("te-reg-2");
  again.workers = {{"tm-3", "w1", 1}, {"tm-4", "w2", 2}};
  EXPECT_TRUE(register_reserved_team_run(file.db, again).has_value());
  EXPECT_THAT(file.rows("SELECT id, session_id, role, status FROM team_members ORDER BY slot"),
              ElementsAre("tm-lead|lead|lead|idle", "tm-3|w1|worker|spawning", "tm-4|w2|worker|spawning"));
  EXPECT_THAT(file.events(), ElementsAre("run_started", "run_registered"));
  EXPECT_THAT(claim_team_start_abort(file.db, "tr-1", "te-abort", 30),
              HasError(db_error("A registered Team run cannot use start rollback")));
  EXPECT_THAT(delete_team_provisional_workers(file.db, "tr-1", {"w1", "w2"}),
              HasError(db_error("A registered Team run cannot delete provisional workers")));
}

TEST(TeamStart, ClaimedAbortDeletesWorkersAndRollsTheReservationBack) {
  TeamStartFile file;
  ASSERT_THAT(file.reserve(), IsOk());
  file.bind_workers();
  // Without a claimed abort a registration could still arrive for these workers, so their deletion
  // is refused until the claim is stored.
  EXPECT_THAT(delete_team_provisional_workers(file.db, "tr-1", {"w1", "w2"}),
              HasError(db_error("Team provisional workers cannot be deleted before abort is claimed")));
  EXPECT_THAT(claim_team_start_abort(file.db, "tr-1", "te-abort", 30), IsOk());
  // A repeated claim succeeds without effect, so a caller may retry it. The event list at the end
  // holds a single run_abort_claimed.
  EXPECT_THAT(claim_team_start_abort(file.db, "tr-1", "te-abort-2", 31), IsOk());
  EXPECT_THAT(register_reserved_team_run(file.db, file.registration()),
              HasError(db_error("Team start abort already owns this reservation")));
  // A registration that no longer matches the reservation is refused as such
  // before the claim is looked at: a run that the abort completed meanwhile
  // answers that it is no running reservation of this registration any more.
  auto changed = file.registration();
  changed.mode = "strict";
  EXPECT_THAT(register_reserved_team_run(file.db, changed),
              HasError(db_error("Reserved Team run identity does not match registration")));
  changed = file.registration();
  // One worker plus the lead makes 2, while the reservation was made for 3. The count is checked
  // before the claimed abort, as the message shows.
  changed.workers = {{"tm-1", "w1", 1}};
  EXPECT_THAT(register_reserved_team_run(file.db, changed),
              HasError(db_error("Reserved Team worker count does not match its multiplier")));
  EXPECT_THAT(delete_team_provisional_workers(file.db, "tr-1", {"w1", "w2"}),
              HasError(db_error("Team provisional worker w1 is still connected")));
  // Rollback does not delete workers itself; it refuses as long as sessions are still bound to the
  // run as workers.
  EXPECT_THAT(rollback_team_start(file.db, "tr-1", "lead", "te-rb", 40),
              HasError(db_error("Team provisional workers remain during start rollback")));
  // Both closed and errored count as no longer connected, so either one lets a worker be deleted.
  file.sql("UPDATE sessions SET status = 'closed' WHERE id = 'w1'; UPDATE sessions SET status = 'errored' WHERE id = 'w2'");
  // The caller has to name exactly the workers bound to the run. Naming w2 alone deletes nothing,
  // and the full set is accepted below in any order.
  EXPECT_THAT(delete_team_provisional_workers(file.db, "tr-1", {"w2"}),
              HasError(db_error("Team provisional worker set changed during rollback")));
  EXPECT_THAT(delete_team_provisional_workers(file.db, "tr-1", {"w2", "w1"}), IsOk());
  EXPECT_THAT(file.rows("SELECT id FROM sessions ORDER BY id"), ElementsAre("lead"));
  // The lead named by the caller must be the one that owns the reservation; the same call with
  // "lead" succeeds next.
  EXPECT_THAT(rollback_team_start(file.db, "tr-1", "other", "te-rb", 40),
              HasError(db_error("Team start abort no longer owns a running reservation")));
  EXPECT_THAT(rollback_team_start(file.db, "tr-1", "lead", "te-rb", 40), IsOk());
  // The first rollback completed the run, so a second one finds no running reservation. The stored
  // completion time stays 40, not 41.
  EXPECT_THAT(rollback_team_start(file.db, "tr-1", "lead", "te-rb2", 41),
              HasError(db_error("Team start abort no longer owns a running reservation")));
  EXPECT_THAT(file.rows("SELECT status, completed_at FROM team_runs"), ElementsAre("completed|40"));
  // One row is left, the lead's, and its run and role are cleared, which is what frees it for the
  // next reservation.
  EXPECT_THAT(file.rows("SELECT team_run_id, team_role FROM sessions"), ElementsAre("NULL|NULL"));
  EXPECT_THAT(file.events(), ElementsAre("run_started", "run_abort_claimed", "run_start_aborted"));
  // The lead can reserve again once its run is completed.
  EXPECT_THAT(file.reserve("tr-2"), IsOk());
}

TEST(TeamStart, AFailedReservationLeavesNoTrace) {
  TeamStartFile file;
  EXPECT_THAT(reserve_team_start(file.db, {.run_id = "tr-1", .lead_member_id = "tm", .event_id = "te",
                                           .lead_session_id = "ghost", .project_path = "/p", .workspace_path = "/p",
                                           .multiplier = 2, .mode = "advisory", .config_json = "{}", .now = 1}),
              HasError(db_error("Bind Team lead session failed: session ghost was not found")));
  // Counts cannot be negative, so a sum of 0 proves that all four tables are empty. The failure to
  // bind the lead thus undoes the whole reservation.
  EXPECT_THAT(file.rows("SELECT (SELECT COUNT(*) FROM team_runs) + (SELECT COUNT(*) FROM team_run_control) + "
                        "(SELECT COUNT(*) FROM team_members) + (SELECT COUNT(*) FROM team_events)"),
              ElementsAre("0"));
}

// What the start-up does for a reservation the last run never registered:
// its live workers are closed, and nothing else is touched; with no such
// reservation (a registered run, or none) nothing changes at all.
TEST(TeamStart, InterruptedReservationClosesOnlyItsLiveWorkers) {
  TeamStartFile file;
  // Shows every column the sweep could change, for every session, so an unwanted change to the
  // lead or a stranger's worker fails the comparison too. A closed_at that is NULL reads as '-'.
  const auto sessions = [&file] {
    return file.rows("SELECT id, status, IFNULL(closed_at, '-'), was_open FROM sessions ORDER BY id");
  };
  // Set so that the later expectation of 0 for w1 proves that the sweep clears was_open. Without
  // it the column would read 0 either way.
  file.sql("UPDATE sessions SET was_open = 1 WHERE id = 'w1'");
  EXPECT_THAT(close_interrupted_team_start_workers(file.db, "2030-01-01"), HasValue(0U));

  ASSERT_THAT(file.reserve(), IsOk());
  file.bind_workers();
  // An errored worker is already out of use: the sweep neither counts it nor stamps its closed_at.
  file.sql("UPDATE sessions SET status = 'errored' WHERE id = 'w2'");
  // A live worker of a run with no reservation is not this sweep's to close.
  file.session("other-worker", ", team_run_id, team_role", ", 'tr-other', 'worker'");
  file.sql("UPDATE sessions SET status = 'connected' WHERE id = 'other-worker'");
  EXPECT_THAT(close_interrupted_team_start_workers(file.db, "2030-01-01"), HasValue(1U));
  EXPECT_THAT(sessions(), ElementsAre("lead|closed|-|0", "other-worker|connected|-|0", "w1|closed|2030-01-01|0",
                                      "w2|errored|-|0"));

  // Connects both workers again, so they would be closed if the run were still just reserved.
  // After the registration the sweep returns 0, and w1 keeps its closed_at of 2030 rather than
  // getting 2031.
  file.bind_workers();
  ASSERT_TRUE(register_reserved_team_run(file.db, file.registration()).has_value());
  EXPECT_THAT(close_interrupted_team_start_workers(file.db, "2031-01-01"), HasValue(0U));
  EXPECT_THAT(sessions(), ElementsAre("lead|closed|-|0", "other-worker|connected|-|0", "w1|connected|2030-01-01|0",
                                      "w2|connected|-|0"));
}

TEST(TeamControl, FenceTransitionsAndTheirRefusalRenderings) {
  TeamStartFile file;
  ASSERT_THAT(file.reserve(), IsOk());
  EXPECT_THAT(ensure_team_run_control(file.db, "ghost", 1), HasError(db_error("Team run ghost does not exist")));
  // The message carries the admission state and run status that were found, or None when the run
  // has no such row, as the next call shows.
  EXPECT_THAT(reopen_team_admission(file.db, "tr-1", 2),
              HasError(db_error("Team run tr-1 admission cannot reopen from Some((\"open\", \"running\")); only a "
                                "quota-paused closing fence may reopen")));
  EXPECT_THAT(reopen_team_admission(file.db, "ghost", 2),
              HasError(db_error("Team run ghost admission cannot reopen from None; only a quota-paused closing fence "
                                "may reopen")));
  // The value returned is the new base generation, which is 1 after the first advance.
  EXPECT_THAT(advance_team_base(file.db, "tr-1", "sha1", "[]", 3), HasValue(1u));
  // Closing raises the cancellation epoch from 0 to 1, which makes work admitted under the old
  // epoch recognisable.
  auto closed = close_team_admission(file.db, "tr-1", "[\"t\"]", 4, true);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->admission_state, "closing");
  EXPECT_EQ(closed->cancellation_epoch, 1u);
  // Closing a fence that is already closing returns the same record. The epoch stays 1, so a
  // repeated close does not cancel a second time.
  auto second = close_team_admission(file.db, "tr-1", "[]", 5, true);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *closed);
  EXPECT_THAT(advance_team_base(file.db, "tr-1", "sha2", "[]", 6),
              HasError(db_error("Team run tr-1 cannot advance its base while admission is not open")));
  // Reopening restores the open state and the running status but keeps the epoch at 1. Going back
  // to 0 would make turns from before the close look current again.
  EXPECT_THAT(reopen_team_admission(file.db, "tr-1", 7), IsOk());
  EXPECT_THAT(file.rows("SELECT c.admission_state, c.cancellation_epoch, c.active_turns_json, r.status FROM "
                        "team_run_control c JOIN team_runs r ON r.id = c.run_id"),
              ElementsAre("open|1|[]|running"));
  EXPECT_THAT(close_team_admission(file.db, "ghost", "[]", 8, false),
              HasError(db_error("Team run ghost has no admission row")));
}

TEST(TeamControl, LeasesValidateOnlyAtTheValidBaseAndNeverAfterInvalidation) {
  TeamStartFile file;
  ASSERT_THAT(file.reserve(), IsOk());
  ASSERT_THAT(advance_team_base(file.db, "tr-1", "sha1", "[]", 3), HasValue(1u));
  // The base stands at generation 1, so a lease for 2 is turned down with false, not with an
  // error.
  EXPECT_THAT(validate_team_write_lease(file.db, "tr-1", "w1", 1, 2, 10), HasValue(false));
  EXPECT_THAT(validate_team_write_lease(file.db, "tr-1", "w1", 1, 1, 10), HasValue(true));
  // Validating again is accepted but keeps the first time: validated_at is 10 in the row below,
  // not 11.
  EXPECT_THAT(validate_team_write_lease(file.db, "tr-1", "w1", 1, 1, 11), HasValue(true));
  EXPECT_THAT(invalidate_team_base(file.db, "tr-1", "w1", 1, 1, "dirty", 12), IsOk());
  // Invalidation is final for this lease: the same arguments that passed at 11 now give false, and
  // the row keeps its reason and both times.
  EXPECT_THAT(validate_team_write_lease(file.db, "tr-1", "w1", 1, 1, 13), HasValue(false));
  EXPECT_THAT(file.rows("SELECT base_generation, state, reason, validated_at, invalidated_at FROM team_write_leases"),
              ElementsAre("1|invalid|dirty|10|12"));
  // 2^63 is one more than the largest signed 64-bit value, so it is refused instead of being
  // stored as a negative number.
  EXPECT_THAT(validate_team_write_lease(file.db, "tr-1", "w1", std::uint64_t{1} << 63, 1, 14),
              HasError(db_error("Validate Team write lease failed: Integer 9223372036854775808 is out of range for an SQLite INTEGER")));
}

}  // namespace
}  // namespace qz::team
