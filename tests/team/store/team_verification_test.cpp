/*
 * Checks that one verification job per fingerprint is shared between runs, and that only its owner
 * can move it on. A claim either reserves the job, reports who holds it, or hands out the finished
 * verdict; the owner, known by run and wave, then marks it dispatched and completes it. A job
 * whose owner is gone can be taken over or released, so it does not block others. A separate cache
 * keeps a verdict per run and refuses to go back to an older one.
 */
#include "team/store/team_verification.hpp"

#include "storage/records/team_runs.hpp"
#include "support/records_file.hpp"

namespace qz::team {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::RecordsFile;
using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

// The fingerprint is the same for every call, so all claims in a test compete for one job and
// differ only in run, wave and time.
Result<TeamVerificationClaimAnswer> claim(RecordsFile& file, std::string_view run, std::int64_t wave,
                                          std::int64_t now) {
  return claim_team_verification_job(file.db, "fp", "team-wave-verifier-v2", "sha", run, wave, "verifier", now);
}

TEST(TeamVerification, ClaimAnswersFollowTheJobAndOwnerGuardsHold) {
  RecordsFile file;
  EXPECT_THAT(claim(file, "r1", 1, 10), HasValue(TeamVerificationClaimAnswer{TeamVerificationReserved{}}));
  // The second claimant does not queue or take over; it learns the owner and state, which are also
  // the values a later reclaim has to name.
  EXPECT_THAT(claim(file, "r2", 3, 11),
              HasValue(TeamVerificationClaimAnswer{
                  TeamVerificationInFlight{.owner_run_id = "r1", .owner_wave = 1, .state = "reserved"}}));
  // Before dispatch the owner can give its reservation back, and the fingerprint can then be
  // claimed afresh.
  EXPECT_THAT(release_team_verification_reservation(file.db, "fp", "r1", 1), HasValue(true));
  EXPECT_THAT(claim(file, "r1", 1, 12), HasValue(TeamVerificationClaimAnswer{TeamVerificationReserved{}}));

  ASSERT_THAT(mark_team_verification_dispatched(file.db, "fp", "r1", 1, 20), IsOk());
  // Marking the dispatch twice is accepted, but the first time stands: dispatch_started_at is 20
  // in the row below, not 15.
  ASSERT_THAT(mark_team_verification_dispatched(file.db, "fp", "r1", 1, 15), IsOk());
  // The wave is part of the ownership, so the right run with wave 2 is refused.
  EXPECT_THAT(mark_team_verification_dispatched(file.db, "fp", "r1", 2, 21),
              HasError(db_error("Team verification dispatch lost its durable ownership")));
  // Once dispatched, the job can no longer be given back as a mere reservation, and the answer is
  // false rather than an error.
  EXPECT_THAT(release_team_verification_reservation(file.db, "fp", "r1", 1), HasValue(false));

  ASSERT_THAT(complete_team_verification_job(file.db, "fp", "r1", 1, "pass", "{\"ok\":true}", 30), IsOk());
  // Completing again with the same status succeeds but changes nothing: the verdict and the time
  // of 30 remain. A different status is refused next, so a stored result cannot flip.
  ASSERT_THAT(complete_team_verification_job(file.db, "fp", "r1", 1, "pass", "{}", 40), IsOk());
  EXPECT_THAT(complete_team_verification_job(file.db, "fp", "r1", 1, "fail", "{}", 41),
              HasError(db_error("Team verification completion did not own the fingerprint")));
  EXPECT_THAT(file.rows("SELECT state, status, verdict_json, dispatch_started_at, completed_at, updated_at "
                        "FROM team_verification_jobs"),
              ElementsAre("completed|pass|{\"ok\":true}|20|30|30"));
  // A completed job answers any run with its verdict, so r9 gets the result without verifying
  // again.
  EXPECT_THAT(claim(file, "r9", 9, 50),
              HasValue(TeamVerificationClaimAnswer{
                  TeamVerificationCompleted{.status = "pass", .verdict_json = "{\"ok\":true}"}}));
  EXPECT_THAT(mark_team_verification_dispatched(file.db, "fp", "r1", 1, 60),
              HasError(db_error("Team verification dispatch lost its durable ownership")));
}

// A job left in flight by a run that went away: taken over only while it is
// exactly as seen, and released with its run; completed jobs stay.
TEST(TeamVerification, StuckJobsAreReclaimedOrReleased) {
  RecordsFile file;
  ASSERT_THAT(claim(file, "gone", 2, 10), HasValue(TeamVerificationClaimAnswer{TeamVerificationReserved{}}));
  // Names the owner, wave and state the caller saw, next to the new owner. The takeover happens
  // only if all of them still match, so of two runs that saw the same stale job just one can win.
  TeamVerificationReclaim reclaim{.fingerprint = "fp", .stale_owner_run_id = "gone", .stale_owner_wave = 2,
                                  .stale_state = "running", .owner_run_id = "r2", .owner_wave = 0,
                                  .verifier_session_id = "lead2", .head_sha = "sha2", .now_ms = 20};
  EXPECT_THAT(reclaim_team_verification_job(file.db, reclaim), HasValue(false));  // not running
  reclaim.stale_state = "reserved";
  EXPECT_THAT(reclaim_team_verification_job(file.db, reclaim), HasValue(true));
  // The same request fails the second time because the job now belongs to r2 and no longer to
  // "gone".
  EXPECT_THAT(reclaim_team_verification_job(file.db, reclaim), HasValue(false));  // owner moved on
  EXPECT_THAT(file.rows("SELECT owner_run_id, owner_wave, state, head_sha FROM team_verification_jobs"),
              ElementsAre("r2|0|reserved|sha2"));

  // Release goes by the current owner: "gone" lost the job in the takeover and so releases
  // nothing, while r2 releases one.
  EXPECT_THAT(release_team_verification_jobs_of_run(file.db, "gone"), HasValue(0u));
  EXPECT_THAT(release_team_verification_jobs_of_run(file.db, "r2"), HasValue(1u));
  // The claim is answered with a new reservation, which shows that the release removed the job's
  // hold on the fingerprint.
  ASSERT_THAT(claim(file, "r3", 1, 30), HasValue(TeamVerificationClaimAnswer{TeamVerificationReserved{}}));
  ASSERT_THAT(complete_team_verification_job(file.db, "fp", "r3", 1, "pass", "{}", 31), IsOk());
  EXPECT_THAT(release_team_verification_jobs_of_run(file.db, "r3"), HasValue(0u));
}

TEST(TeamVerification, CacheKeepsTheNewerVerdict) {
  RecordsFile file;
  file.session("lead");
  // The cache row refers to its run through a foreign key, so the run has to be stored first. The
  // last check in this test shows the refusal for a run that does not exist.
  ASSERT_THAT(storage::insert_team_run(file.db, {.id = "tr", .lead_session_id = "lead", .project_path = "/p",
                                        .workspace_path = "/p", .multiplier = 2, .status = "running",
                                        .mode = "advisory", .config_json = "{}", .created_at = 1}),
              IsOk());
  const auto entry = [](std::string_view status, std::int64_t at) {
    return TeamVerificationCacheEntry{.run_id = "tr", .wave = 1, .fingerprint = "fp", .status = status,
                                      .verdict_json = "{}", .created_at = at, .updated_at = at};
  };
  ASSERT_THAT(upsert_team_verification_cache(file.db, entry("pass", 10)), IsOk());
  // An entry from time 5 does not replace the one from 10, yet the call reports success; a late
  // writer is not told that its verdict was dropped.
  ASSERT_THAT(upsert_team_verification_cache(file.db, entry("fail", 5)), IsOk());
  EXPECT_THAT(file.rows("SELECT status, created_at, updated_at FROM team_verification_cache"),
              ElementsAre("pass|10|10"));
  // At equal times the later write wins, so the comparison lets 10 replace 10 and the status
  // becomes "fail".
  ASSERT_THAT(upsert_team_verification_cache(file.db, entry("fail", 10)), IsOk());
  EXPECT_THAT(file.rows("SELECT status FROM team_verification_cache"), ElementsAre("fail"));
  auto orphan = upsert_team_verification_cache(
      file.db, {.run_id = "nope", .wave = 1, .fingerprint = "fp", .status = "s", .verdict_json = "{}",
                .created_at = 1, .updated_at = 1});
  ASSERT_FALSE(orphan.has_value());
  EXPECT_THAT(orphan.error().display(), ::testing::StartsWith("Database error: Upsert Team verification cache failed: FOREIGN KEY"));
}

}  // namespace
}  // namespace qz::team
