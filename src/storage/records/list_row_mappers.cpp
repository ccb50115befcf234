/*
 * Turns one result row at a time into a plain record, reading by column position, so the order of
 * each statement's SELECT list is a contract with the mapper it feeds. Columns that may be absent
 * go through the optional readers and end up as empty optionals; the others use the plain readers.
 * A column that cannot be read ends the mapper there, and the partly filled record is dropped.
 * Seven of the mappers hand back the bare SqlError for the listing to describe, while the team
 * usage mapper adds its own context text.
 */
#include "storage/records/list_row_mappers.hpp"

#include "storage/query/row.hpp"

namespace qz::storage {

namespace list_row_mappers_detail {

// Keeps the SqlError bare, so that the public wrapper can add its text in one place instead of at
// each of the eleven reads.
Result<TeamUsageRecord, SqlError> read_usage(const Row& row) {
  TeamUsageRecord u;
  QZ_TRY(u.run_id, row.text(0));
  QZ_TRY(u.session_id, row.text(1));
  QZ_TRY(u.input_tokens, row.clamped_count(2));
  QZ_TRY(u.output_tokens, row.clamped_count(3));
  QZ_TRY(u.reasoning_tokens, row.clamped_count(4));
  QZ_TRY(u.cached_input_tokens, row.clamped_count(5));
  QZ_TRY(u.observed_turns, row.clamped_count(6));
  QZ_TRY(u.model, row.optional_text(7));
  QZ_TRY(u.effort, row.optional_text(8));
  QZ_TRY(std::optional<std::int64_t> fast_mode, row.optional_int64(9));
  // NULL skips the assignment and the field keeps its default. A stored 0 gives false, and any
  // other number, such as 2 or -1, gives true.
  if (fast_mode.has_value()) u.fast_mode = *fast_mode != 0;
  QZ_TRY(u.updated_at, row.int64(10));
  return u;
}

}  // namespace list_row_mappers_detail

Result<TeamUsageRecord> map_team_usage_ledger_row(const Row& row) {
  return with_context(list_row_mappers_detail::read_usage(row), "Team usage row failed: ");
}

Result<OrchestrationRunKeyRow, SqlError> map_orchestration_run_key_row(const Row& row) {
  OrchestrationRunKeyRow r;
  QZ_TRY(r.id, row.text(0));
  QZ_TRY(r.project_path, row.text(1));
  QZ_TRY(r.status, row.text(2));
  QZ_TRY(r.project_key, row.optional_text(3));
  QZ_TRY(r.error_message, row.optional_text(4));
  return r;
}

Result<OpenStepAttemptRow, SqlError> map_open_step_attempt_row(const Row& row) {
  OpenStepAttemptRow r;
  QZ_TRY(r.node_id, row.text(0));
  QZ_TRY(r.attempt, row.int64(1));
  QZ_TRY(r.status, row.text(2));
  QZ_TRY(r.session_id, row.optional_text(3));
  QZ_TRY(r.error_message, row.optional_text(4));
  return r;
}

Result<PendingApprovalRow, SqlError> map_pending_approval_row(const Row& row) {
  PendingApprovalRow r;
  QZ_TRY(r.id, row.text(0));
  QZ_TRY(r.step_id, row.optional_text(1));
  // Step id and attempt are read independently, so a row with a step but no attempt is accepted as
  // it stands.
  QZ_TRY(r.attempt, row.optional_int64(2));
  QZ_TRY(r.snapshot_sha, row.optional_text(3));
  QZ_TRY(r.note, row.optional_text(4));
  return r;
}

Result<CompetingRecoveryOwnerRow, SqlError> map_competing_recovery_owner_row(const Row& row) {
  CompetingRecoveryOwnerRow r;
  QZ_TRY(r.id, row.text(0));
  QZ_TRY(r.project_path, row.text(1));
  QZ_TRY(r.worktree_path, row.optional_text(2));
  QZ_TRY(r.branch, row.optional_text(3));
  QZ_TRY(r.cli_session_id, row.optional_text(4));
  return r;
}

Result<TeamEconomicBenchmarkRecord, SqlError> map_team_economic_benchmark_row(const Row& row) {
  TeamEconomicBenchmarkRecord b;
  QZ_TRY(std::string shape, row.text(5));
  // The match is exact and case-sensitive: "serial" gives kSerial, while "Serial" or an empty text
  // gives kUnknown without an error. A newly stored shape needs its own branch here, or it is
  // silently read as unknown.
  b.workload_shape = shape == "serial"     ? WorkloadShape::kSerial
                     : shape == "parallel" ? WorkloadShape::kParallel
                                           : WorkloadShape::kUnknown;
  QZ_TRY(b.id, row.text(0));
  QZ_TRY(b.cohort_id, row.text(1));
  QZ_TRY(b.workload_fingerprint, row.text(2));
  QZ_TRY(b.committed_diff_fingerprint, row.text(3));
  QZ_TRY(b.multiplier, row.clamped_count(4));
  QZ_TRY(b.accepted_criteria, row.clamped_count(6));
  // A total of 0 is a valid result, also when the stored number was negative, so code that forms a
  // ratio from the two counts has to allow for it.
  QZ_TRY(b.total_criteria, row.clamped_count(7));
  QZ_TRY(b.elapsed_ms, row.clamped_count(8));
  QZ_TRY(b.model_turns, row.clamped_count(9));
  QZ_TRY(b.known_tokens, row.clamped_count(10));
  QZ_TRY(b.unknown_usage_turns, row.clamped_count(11));
  QZ_TRY(b.duplicate_full_suites, row.clamped_count(12));
  QZ_TRY(b.verification_runs, row.clamped_count(13));
  QZ_TRY(b.verification_cache_hits, row.clamped_count(14));
  // NULL stays an empty optional, which keeps an unknown spend apart from a spend of 0.
  QZ_TRY(b.credits_spent, row.optional_real(15));
  QZ_TRY(b.created_at, row.int64(16));
  return b;
}

Result<RecallHarvestRow, SqlError> map_recall_harvest_row(const Row& row) {
  RecallHarvestRow r;
  QZ_TRY(r.occurred_at, row.text(0));
  QZ_TRY(r.commit_hash, row.optional_text(1));
  QZ_TRY(r.fidelity_status, row.optional_text(2));
  QZ_TRY(r.note_id, row.optional_text(3));
  QZ_TRY(r.model_used, row.optional_text(4));
  QZ_TRY(r.cost_usd, row.optional_real(5));
  return r;
}

Result<RecallEnrichmentRow, SqlError> map_recall_enrichment_row(const Row& row) {
  RecallEnrichmentRow r;
  QZ_TRY(r.occurred_at, row.text(0));
  QZ_TRY(r.user_prompt_summary, row.optional_text(1));
  QZ_TRY(r.notes_injected, row.text(2));
  // Not clamped, unlike the counts of the usage and benchmark rows: a stored -1 comes out as -1.
  QZ_TRY(r.brief_tokens, row.optional_int64(3));
  QZ_TRY(r.model_used, row.optional_text(4));
  QZ_TRY(r.cost_usd, row.optional_real(5));
  return r;
}

}  // namespace qz::storage
