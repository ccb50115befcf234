/*
 * Runs that need the same verification share one row in team_verification_jobs, looked up by
 * fingerprint. A claim inserts the row as 'reserved', dispatch moves it to 'running' and
 * completion to 'completed', after which later claims get the stored verdict back. Release deletes
 * an unfinished row, and reclaim hands a row to a new owner. Changes after the claim name the
 * expected owner and state in their WHERE clause, so the number of rows changed tells a caller
 * whether it still held the job. The verdict cache is a separate table whose conflicts are settled
 * by timestamp.
 */
#include "team/store/team_verification.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"
#include "team/store/team_turn_readers.hpp"

namespace qz::team {

namespace team_verification_detail {

// The lookup and the insert share one transaction, so the answer matches the row it speaks of. If
// run A claims a fingerprint for wave 2 it gets Reserved; run B claiming it next gets InFlight
// with owner A and wave 2. The owner is not compared here, so A claiming again also gets InFlight,
// naming itself.
Result<TeamVerificationClaimAnswer> claim_locked(storage::Connection& connection, std::string_view fingerprint,
                                                 std::string_view policy_version, std::string_view head_sha,
                                                 std::string_view owner_run_id, std::int64_t owner_wave,
                                                 std::string_view verifier_session_id, std::int64_t now_ms) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin Team verification claim failed: "));
  QZ_TRY(std::optional<TeamVerificationClaim> job,
         storage::with_context(read_team_verification_claim(connection, fingerprint),
                               "Read Team verification claim failed: "));
  TeamVerificationClaimAnswer answer;
  if (!job.has_value()) {
    // The row starts as 'reserved' because nothing has been dispatched yet; in that state
    // release_team_verification_reservation can still delete it. ?7 fills both created_at and
    // updated_at.
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(
            connection,
            "INSERT INTO team_verification_jobs (fingerprint, policy_version, head_sha, "
            "owner_run_id, owner_wave, verifier_session_id, state, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'reserved', ?7, ?7)",
            fingerprint, policy_version, head_sha, owner_run_id, owner_wave, verifier_session_id, now_ms),
        "Insert Team verification claim failed: "));
    answer = TeamVerificationReserved{};
  } else if (job->state == "completed") {
    answer = TeamVerificationCompleted{.status = job->status.value_or("unknown"),
                                       .verdict_json = job->verdict_json.value_or("{}")};
  } else {
    // Any state other than 'completed' ends up here. The owner, wave and state returned are the
    // values a later reclaim has to present as its stale ones.
    answer = TeamVerificationInFlight{.owner_run_id = job->owner_run_id, .owner_wave = job->owner_wave,
                                      .state = job->state};
  }
  // The answer is returned only after the commit succeeded, so no caller is told it holds a
  // reservation that was not stored.
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit Team verification claim failed: "));
  return answer;
}

}  // namespace team_verification_detail

Result<TeamVerificationClaimAnswer> claim_team_verification_job(
    storage::Database& database, std::string_view fingerprint, std::string_view policy_version,
    std::string_view head_sha, std::string_view owner_run_id, std::int64_t owner_wave,
    std::string_view verifier_session_id, std::int64_t now_ms) {
  return database.with_connection([&](storage::Connection& connection) {
    return team_verification_detail::claim_locked(connection, fingerprint, policy_version, head_sha, owner_run_id,
                                                  owner_wave, verifier_session_id, now_ms);
  });
}

// The same owner may call this again, since 'running' is accepted as well as 'reserved'.
// Dispatched at 1000 and again at 1500, the row keeps dispatch_started_at 1000 and takes
// updated_at 1500; a further call at 900 leaves both as they are.
Result<void> mark_team_verification_dispatched(storage::Database& database, std::string_view fingerprint,
                                               std::string_view owner_run_id, std::int64_t owner_wave,
                                               std::int64_t now_ms) {
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY(std::int64_t changed,
           storage::with_context(
               storage::execute_sql_with_params(
                   connection,
                   "UPDATE team_verification_jobs SET state = 'running', dispatch_started_at = "
                   "COALESCE(dispatch_started_at, ?4), updated_at = MAX(updated_at, ?4) WHERE fingerprint = "
                   "?1 AND owner_run_id = ?2 AND owner_wave = ?3 AND state IN ('reserved', 'running')",
                   fingerprint, owner_run_id, owner_wave, now_ms),
               "Mark Team verification dispatched failed: "));
    // No row matches when the job was deleted, taken over by another owner or already completed.
    // This is an error rather than a quiet no-op, so the caller learns that it no longer owns the
    // work.
    if (changed != 1) return fail(AppError::database("Team verification dispatch lost its durable ownership"));
    return {};
  });
}

// A job still in 'reserved' can be completed directly, so the outcome is stored even if the
// dispatch was never marked.
Result<void> complete_team_verification_job(storage::Database& database, std::string_view fingerprint,
                                            std::string_view owner_run_id, std::int64_t owner_wave,
                                            std::string_view status, std::string_view verdict_json,
                                            std::int64_t now_ms) {
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY(std::int64_t changed,
           storage::with_context(
               storage::execute_sql_with_params(
                   connection,
                   "UPDATE team_verification_jobs SET state = 'completed', status = ?4, verdict_json = ?5, "
                   "completed_at = COALESCE(completed_at, ?6), updated_at = MAX(updated_at, ?6) WHERE "
                   "fingerprint = ?1 AND owner_run_id = ?2 AND owner_wave = ?3 AND state IN ('reserved', "
                   "'running')",
                   fingerprint, owner_run_id, owner_wave, status, verdict_json, now_ms),
               "Complete Team verification job failed: "));
    if (changed == 1) return {};
    // Nothing was updated, which may only mean that the job was completed before. The check passes
    // the fingerprint and status but neither the owner nor the verdict text, so a repeated
    // completion with the same status succeeds and the verdict stored first stays.
    QZ_TRY(std::int64_t completed,
           storage::with_context(count_completed_team_verifications(connection, fingerprint, status),
                                 "Check completed Team verification failed: "));
    if (completed != 1) return fail(AppError::database("Team verification completion did not own the fingerprint"));
    return {};
  });
}

// A false result covers a missing row, another owner and a job that has moved past 'reserved';
// none of these is reported as an error. Once the job is marked 'running' this call leaves it in
// place.
Result<bool> release_team_verification_reservation(storage::Database& database, std::string_view fingerprint,
                                                   std::string_view owner_run_id, std::int64_t owner_wave) {
  return database.with_connection([&](storage::Connection& connection) -> Result<bool> {
    QZ_TRY(std::int64_t deleted,
           storage::with_context(
               storage::execute_sql_with_params(connection,
                                                "DELETE FROM team_verification_jobs WHERE fingerprint = ?1 AND "
                                                "owner_run_id = ?2 AND owner_wave = ?3 AND state = 'reserved'",
                                                fingerprint, owner_run_id, owner_wave),
               "Release Team verification reservation failed: "));
    return deleted == 1;
  });
}

// Completed rows are kept, so their verdicts can still answer claims from other runs. This
// overload works on a connection the caller already holds, which lets the deletion join the
// caller's other work on it.
Result<std::uint64_t> release_team_verification_jobs_of_run(storage::Connection& connection,
                                                            std::string_view owner_run_id) {
  QZ_TRY(std::int64_t deleted,
         storage::with_context(
             storage::execute_sql_with_params(connection,
                                              "DELETE FROM team_verification_jobs WHERE owner_run_id = ?1 AND "
                                              "state IN ('reserved', 'running')",
                                              owner_run_id),
             "Release Team verification jobs failed: "));
  return static_cast<std::uint64_t>(deleted);
}

Result<std::uint64_t> release_team_verification_jobs_of_run(storage::Database& database,
                                                            std::string_view owner_run_id) {
  return database.with_connection(
      [&](storage::Connection& connection) { return release_team_verification_jobs_of_run(connection, owner_run_id); });
}

// This is a compare-and-swap: the stale owner, wave and state must all still match. If B and C
// both saw (A, 2, running) and B's update runs first, the row no longer names A, so C changes no
// row and gets false. stale_state is matched as given, so pass the state that the in-flight answer
// reported.
Result<bool> reclaim_team_verification_job(storage::Database& database, const TeamVerificationReclaim& reclaim) {
  return database.with_connection([&](storage::Connection& connection) -> Result<bool> {
    QZ_TRY(
        std::int64_t changed,
        storage::with_context(storage::execute_sql_with_params(
                                  connection,
                                  "UPDATE team_verification_jobs SET owner_run_id = ?5, owner_wave = ?6, "
                                  "verifier_session_id = ?7, head_sha = ?8, state = 'reserved', "
                                  "updated_at = MAX(updated_at, ?9) WHERE fingerprint = ?1 AND owner_run_id = ?2 AND "
                                  "owner_wave = ?3 AND state = ?4",
                                  reclaim.fingerprint, reclaim.stale_owner_run_id, reclaim.stale_owner_wave,
                                  reclaim.stale_state, reclaim.owner_run_id, reclaim.owner_wave,
                                  reclaim.verifier_session_id, reclaim.head_sha, reclaim.now_ms),
                              "Reclaim Team verification job failed: "));
    return changed == 1;
  });
}

// An equal timestamp counts as newer, so the last writer wins a tie. With 2000 stored, an entry at
// 1800 changes nothing and one at 2000 replaces status and verdict. SQLite evaluates every SET
// expression against the old row, so raising updated_at does not disturb the comparisons.
// created_at keeps its first value, and an entry that was kept out still returns success.
Result<void> upsert_team_verification_cache(storage::Database& database, const TeamVerificationCacheEntry& e) {
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(
            connection,
            "INSERT INTO team_verification_cache (run_id, wave, fingerprint, status, verdict_json, created_at, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(run_id, wave, fingerprint) DO UPDATE SET "
            "status = CASE WHEN excluded.updated_at >= team_verification_cache.updated_at THEN excluded.status ELSE "
            "team_verification_cache.status END, verdict_json = CASE WHEN excluded.updated_at >= "
            "team_verification_cache.updated_at THEN excluded.verdict_json ELSE team_verification_cache.verdict_json "
            "END, updated_at = MAX(team_verification_cache.updated_at, excluded.updated_at)",
            e.run_id, e.wave, e.fingerprint, e.status, e.verdict_json, e.created_at, e.updated_at),
        "Upsert Team verification cache failed: "));
    return {};
  });
}

}  // namespace qz::team
