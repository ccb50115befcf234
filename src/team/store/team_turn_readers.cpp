/*
 * Answers questions about one team run, or one verification fingerprint, with single-row SELECTs
 * on the caller's connection. Lookups that may find nothing go through the optional query helpers,
 * while counts, sums and EXISTS tests go through the helpers that expect exactly one row, which
 * such queries yield even when nothing matches. Rows are mapped by column position, so each SELECT
 * list and its mapper form a pair. Nothing here writes or opens a transaction; a caller that needs
 * several answers from one moment must arrange that on the connection itself.
 */
#include "team/store/team_turn_readers.hpp"

#include "storage/query/query.hpp"

namespace qz::team {

namespace team_turn_readers_detail {

// A token total of the run, at most the largest SQLite INTEGER, so that one
// turn's usage report cannot fail every later reading of the run's figures.
// A total that went past it was turned into a REAL by the triggers'
// additions; a turn's counts never go down, so such a total stays past it.
#define QZ_SATURATED_TOTAL(column)                                                                        \
  "CASE WHEN typeof(SUM(" column ")) = 'real' OR SUM(" column ") >= 9223372036854775807 THEN " \
  "9223372036854775807 ELSE SUM(" column ") END"

// The model turns (all but those that failed at dispatch) from the ledger,
// the tokens and the turns without usage from the run's totals row.
constexpr std::string_view kUsageTotals =
    "SELECT (SELECT COUNT(*) FROM team_turn_ledger WHERE run_id = ?1 AND status <> 'dispatch_failed'), "
    QZ_SATURATED_TOTAL("known_tokens") ", SUM(unknown_usage_turns) FROM team_turn_totals WHERE run_id = ?1";

// The run's row of the totals the ledger's triggers keep; an aggregate over
// at most that row, so a run without turns reads as zeros.
constexpr std::string_view kTurnMetrics =
    "SELECT COALESCE(SUM(total_turns), 0), SUM(attributed_turns), SUM(unknown_identity_turns), "
    "SUM(unknown_usage_turns), " QZ_SATURATED_TOTAL("known_tokens") ", " QZ_SATURATED_TOTAL(
        "provider_reported_tokens") ", " QZ_SATURATED_TOTAL("rework_tokens") " FROM team_turn_totals WHERE run_id = ?1";

#undef QZ_SATURATED_TOTAL

// Follows the column order of the SELECT in read_root_turn_attribution. The generation is read as
// a plain signed integer, matching the signed field, while the lease readers below use
// non_negative for theirs.
Result<TeamTurnAttribution, storage::SqlError> map_attribution(const storage::Row& row) {
  TeamTurnAttribution a;
  QZ_TRY(a.member_role, row.text(0));
  QZ_TRY(a.task_id, row.text(1));
  QZ_TRY(a.assignment_generation, row.int64(2));
  QZ_TRY(a.model, row.text(3));
  QZ_TRY(a.effort, row.text(4));
  QZ_TRY(a.mode, row.text(5));
  return a;
}

}  // namespace team_turn_readers_detail

// Yields the ledger id of the turn only while its status is 'active'. No value therefore means
// either that the turn is unknown or that it is no longer active; read_native_child_turn_status
// can tell the two apart.
TeamRead<std::string> find_active_native_child_turn(storage::Connection& connection, std::string_view run_id,
                                                    std::string_view session_id, std::string_view provider_turn_id) {
  return storage::query_optional_value(connection,
                                       "SELECT id FROM team_turn_ledger WHERE run_id = ?1 AND session_id = ?2 AND "
                                       "provider_turn_id = ?3 AND status = 'active'",
                                       &storage::Row::text, run_id, session_id, provider_turn_id);
}

// Looks at the same run, session and provider turn as find_active_native_child_turn but accepts
// any status. If several rows match, the one that started first wins, and the id settles equal
// start times, so repeated reads of unchanged rows give the same answer.
TeamRead<std::string> read_native_child_turn_status(storage::Connection& connection, std::string_view run_id,
                                                    std::string_view session_id, std::string_view provider_turn_id) {
  return storage::query_optional_value(connection,
                                       "SELECT status FROM team_turn_ledger WHERE run_id = ?1 AND session_id = ?2 AND "
                                       "provider_turn_id = ?3 ORDER BY started_at ASC, id ASC LIMIT 1",
                                       &storage::Row::text, run_id, session_id, provider_turn_id);
}

// The CASE sorts active turns ahead of the rest before start times are compared. With an active
// root turn started at 10 and a finished one started at 20, the active one is returned; with no
// active one, the turn started at 20 is. Only rows whose provider_turn_id is 'root' take part, so
// child turns of the session do not supply the attribution.
TeamRead<TeamTurnAttribution> read_root_turn_attribution(storage::Connection& connection, std::string_view run_id,
                                                         std::string_view session_id) {
  return storage::query_optional_row(
      connection,
      "SELECT member_role, task_id, assignment_generation, model, effort, mode FROM "
      "team_turn_ledger WHERE run_id = ?1 AND session_id = ?2 AND provider_turn_id = 'root' "
      "ORDER BY CASE WHEN status = 'active' THEN 0 ELSE 1 END, started_at DESC, id DESC LIMIT 1",
      team_turn_readers_detail::map_attribution, run_id, session_id);
}

// Gives a usable attribution when there is no ledger row to take one from. Only the role can be
// learned from team_members, so the other fields keep their starting values.
TeamTurnAttribution read_member_role_attribution(storage::Connection& connection, std::string_view run_id,
                                                 std::string_view session_id) {
  // Filled by position in the field order of TeamTurnAttribution: role, task, generation, model,
  // effort, mode.
  TeamTurnAttribution attribution{"unknown", "unknown", 0, "unknown", "unknown", "unknown"};
  // Attribution must not fail a turn: whatever goes wrong, the role is
  // 'unknown'.
  auto role =
      storage::query_optional_value(connection,
                                    "SELECT role FROM team_members WHERE run_id = ?1 AND session_id = ?2 ORDER BY "
                                    "created_at DESC LIMIT 1",
                                    &storage::Row::text, run_id, session_id);
  // Two layers are opened in turn: first whether the query succeeded, then whether it found a row.
  // Only after both checks is the text compared, because reading it earlier would touch a value
  // that is not there. A stored role such as 'Lead' fails the exact comparison and stays
  // 'unknown'.
  if (role.has_value() && role->has_value() && (**role == "lead" || **role == "worker")) {
    attribution.member_role = **role;
  }
  return attribution;
}

// EXISTS yields 0 or 1 in a single row, so a session without turns reads as false and not as a
// missing row. It applies the same 'root' and 'active' tests that read_root_turn_attribution uses
// to prefer a turn.
Result<bool, storage::SqlError> root_turn_active_exists(storage::Connection& connection, std::string_view run_id,
                                                        std::string_view session_id) {
  return storage::query_one_value(
      connection,
      "SELECT EXISTS(SELECT 1 FROM team_turn_ledger WHERE run_id = ?1 AND session_id = ?2 AND "
      "provider_turn_id = 'root' AND status = 'active')",
      &storage::Row::boolean, run_id, session_id);
}

// The bound is inclusive: with started_before 500, a turn started at 500 counts and one started at
// 501 does not. Turns that failed at dispatch are left out, as they are in the model turn count of
// kUsageTotals.
Result<bool, storage::SqlError> turn_started_before_exists(storage::Connection& connection, std::string_view run_id,
                                                           std::int64_t started_before) {
  return storage::query_one_value(connection,
                                  "SELECT EXISTS(SELECT 1 FROM team_turn_ledger WHERE run_id = ?1 AND status <> "
                                  "'dispatch_failed' AND started_at <= ?2)",
                                  &storage::Row::boolean, run_id, started_before);
}

TeamRead<TeamWriteLease> read_team_write_lease(storage::Connection& connection, std::string_view run_id,
                                               std::string_view session_id, std::uint64_t assignment_generation) {
  // The lease is looked up by its exact generation, which has to be a signed SQL integer. The
  // largest value that fits is 9223372036854775807; one more returns an error here, before any
  // query runs, and is thus not mistaken for a missing lease.
  QZ_TRY(std::int64_t generation, storage::to_sql_integer(assignment_generation));
  return storage::query_optional_row(
      connection,
      "SELECT run_id, session_id, assignment_generation, base_generation, state, reason, validated_at, "
      "invalidated_at FROM team_write_leases WHERE run_id = ?1 AND session_id = ?2 AND assignment_generation = ?3",
      [](const storage::Row& row) -> Result<TeamWriteLease, storage::SqlError> {
        // Times and reason may be NULL and become empty optionals; the keys, both generations and
        // the state are read as required values.
        TeamWriteLease lease;
        QZ_TRY(lease.run_id, row.text(0));
        QZ_TRY(lease.session_id, row.text(1));
        QZ_TRY(lease.assignment_generation, row.non_negative(2));
        QZ_TRY(lease.base_generation, row.non_negative(3));
        QZ_TRY(lease.state, row.text(4));
        QZ_TRY(lease.reason, row.optional_text(5));
        QZ_TRY(lease.validated_at, row.optional_int64(6));
        QZ_TRY(lease.invalidated_at, row.optional_int64(7));
        return lease;
      },
      run_id, session_id, generation);
}

// A narrower form of read_team_write_lease for callers that need only the base generation and the
// state. Both use the same three keys, so a change to how a lease is identified belongs in both.
TeamRead<std::pair<std::uint64_t, std::string>> read_team_write_lease_state(storage::Connection& connection,
                                                                            std::string_view run_id,
                                                                            std::string_view session_id,
                                                                            std::uint64_t assignment_generation) {
  QZ_TRY(std::int64_t generation, storage::to_sql_integer(assignment_generation));
  return storage::query_optional_row(
      connection,
      "SELECT base_generation, state FROM team_write_leases WHERE run_id = ?1 AND session_id = ?2 AND "
      "assignment_generation = ?3",
      [](const storage::Row& row) -> Result<std::pair<std::uint64_t, std::string>, storage::SqlError> {
        QZ_TRY(std::uint64_t base, row.non_negative(0));
        QZ_TRY(std::string state, row.text(1));
        // The order is base generation, then state, as in the SELECT list. The text is moved into
        // the pair to spare a copy.
        return std::pair<std::uint64_t, std::string>(base, std::move(state));
      },
      run_id, session_id, generation);
}

// Looks a job up by fingerprint alone, so the owner it returns may belong to another run than the
// caller's. The status and the verdict may be NULL and are then empty optionals, which callers
// must check before use.
TeamRead<TeamVerificationClaim> read_team_verification_claim(storage::Connection& connection,
                                                             std::string_view fingerprint) {
  return storage::query_optional_row(
      connection,
      "SELECT owner_run_id, owner_wave, state, status, verdict_json FROM team_verification_jobs WHERE fingerprint = ?1",
      [](const storage::Row& row) -> Result<TeamVerificationClaim, storage::SqlError> {
        TeamVerificationClaim claim;
        QZ_TRY(claim.owner_run_id, row.text(0));
        QZ_TRY(claim.owner_wave, row.int64(1));
        QZ_TRY(claim.state, row.text(2));
        QZ_TRY(claim.status, row.optional_text(3));
        QZ_TRY(claim.verdict_json, row.optional_text(4));
        return claim;
      },
      fingerprint);
}

// Counts jobs whose state is 'completed' and whose status equals the given one. A NULL status
// equals nothing in SQL, so such a job is not counted whatever status is passed.
Result<std::int64_t, storage::SqlError> count_completed_team_verifications(storage::Connection& connection,
                                                                           std::string_view fingerprint,
                                                                           std::string_view status) {
  return storage::query_one_value(
      connection,
      "SELECT COUNT(*) FROM team_verification_jobs WHERE fingerprint = ?1 AND state = 'completed' "
      "AND status = ?2",
      &storage::Row::int64, fingerprint, status);
}

// Returns the first and latest readings as stored, without computing a difference. A NULL reading
// stays an empty optional and is not turned into 0, which would look like a real balance or
// percentage.
TeamRead<TeamEconomicDenominators> read_team_economic_denominators(storage::Connection& connection,
                                                                   std::string_view run_id) {
  return storage::query_optional_row(
      connection,
      "SELECT first_credit_balance, latest_credit_balance, credit_measurement_valid, first_quota_used_percent, "
      "latest_quota_used_percent, quota_measurement_valid FROM team_economic_state WHERE run_id = ?1",
      [](const storage::Row& row) -> Result<TeamEconomicDenominators, storage::SqlError> {
        TeamEconomicDenominators d;
        QZ_TRY(d.first_credit_balance, row.optional_real(0));
        QZ_TRY(d.latest_credit_balance, row.optional_real(1));
        QZ_TRY(d.credit_measurement_valid, row.boolean(2));
        QZ_TRY(d.first_quota_used_percent, row.optional_real(3));
        QZ_TRY(d.latest_quota_used_percent, row.optional_real(4));
        QZ_TRY(d.quota_measurement_valid, row.boolean(5));
        return d;
      },
      run_id);
}

// With three tasks of which two are 'done', this gives 3 and 2. A run without tasks still yields
// one row, but its SUM is NULL while its COUNT is 0, which is why the second column is read with
// clamped_sum.
Result<TeamTaskCounts, storage::SqlError> count_team_tasks_done(storage::Connection& connection,
                                                                std::string_view run_id) {
  return storage::query_one_row(
      connection, "SELECT COUNT(*), SUM(CASE WHEN status = 'done' THEN 1 ELSE 0 END) FROM team_tasks WHERE run_id = ?1",
      [](const storage::Row& row) -> Result<TeamTaskCounts, storage::SqlError> {
        TeamTaskCounts counts;
        QZ_TRY(counts.task_count, row.clamped_count(0));
        QZ_TRY(counts.done_count, row.clamped_sum(1));
        return counts;
      },
      run_id);
}

// Mixes two sources: model_turns is counted from the ledger rows, while the tokens and the turns
// without usage come from the run's totals row. The outer SELECT is an aggregate, so it gives one
// row even when the totals row is absent.
Result<TeamUsageTotals, storage::SqlError> sum_team_usage_totals(storage::Connection& connection,
                                                                 std::string_view run_id) {
  return storage::query_one_row(
      connection, team_turn_readers_detail::kUsageTotals,
      [](const storage::Row& row) -> Result<TeamUsageTotals, storage::SqlError> {
        TeamUsageTotals totals;
        QZ_TRY(totals.model_turns, row.clamped_sum(0));
        // The SQL has already capped this total. A stored 1200 reads as 1200, while a total kept
        // as REAL 9.3e18 arrives as 9223372036854775807, which still fits an integer read.
        QZ_TRY(totals.known_tokens, row.clamped_sum(1));
        QZ_TRY(totals.unknown_usage_turns, row.clamped_sum(2));
        return totals;
      },
      run_id);
}

// Not an aggregate, unlike the two sum functions around it: a run without a metrics row gives no
// value here instead of a set of zeros.
TeamRead<TeamRuntimeCounters> read_team_runtime_counters(storage::Connection& connection, std::string_view run_id) {
  return storage::query_optional_row(
      connection,
      "SELECT lock_wait_ms, lock_acquisitions, lock_timeouts, verification_runs, verification_cache_hits, "
      "duplicate_verifications_prevented FROM team_runtime_metrics WHERE run_id = ?1",
      [](const storage::Row& row) -> Result<TeamRuntimeCounters, storage::SqlError> {
        TeamRuntimeCounters c;
        QZ_TRY(c.lock_wait_ms, row.clamped_count(0));
        QZ_TRY(c.lock_acquisitions, row.clamped_count(1));
        QZ_TRY(c.lock_timeouts, row.clamped_count(2));
        QZ_TRY(c.verification_runs, row.clamped_count(3));
        QZ_TRY(c.verification_cache_hits, row.clamped_count(4));
        QZ_TRY(c.duplicate_verifications_prevented, row.clamped_count(5));
        return c;
      },
      run_id);
}

// Takes all seven figures from the totals row, so no ledger rows are scanned. Only the three token
// columns are capped in the SQL; the turn counts are passed through as plain sums.
Result<TeamTurnMetricTotals, storage::SqlError> sum_team_turn_metrics(storage::Connection& connection,
                                                                      std::string_view run_id) {
  return storage::query_one_row(
      connection, team_turn_readers_detail::kTurnMetrics,
      [](const storage::Row& row) -> Result<TeamTurnMetricTotals, storage::SqlError> {
        TeamTurnMetricTotals t;
        // This column has a COALESCE in the SQL, so it is 0 and not NULL for a run without turns.
        // The plain SUM columns after it can be NULL and go through clamped_sum instead.
        QZ_TRY(t.total_turns, row.clamped_count(0));
        QZ_TRY(t.attributed_turns, row.clamped_sum(1));
        QZ_TRY(t.unknown_identity_turns, row.clamped_sum(2));
        QZ_TRY(t.unknown_usage_turns, row.clamped_sum(3));
        QZ_TRY(t.known_tokens, row.clamped_sum(4));
        QZ_TRY(t.provider_reported_tokens, row.clamped_sum(5));
        QZ_TRY(t.rework_tokens, row.clamped_sum(6));
        return t;
      },
      run_id);
}

}  // namespace qz::team
