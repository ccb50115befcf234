#pragma once
// Row mappers shared by listings whose statements live with other stores
// (schema convergence, recovery transfer, team and recall records). Each
// reads one row by column index and returns the record or the first
// column's failure; the listing runs it strictly (query_list) or leniently
// (query_list_lenient). Non-negative counts clamp a stored negative to 0.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "storage/sql_error.hpp"
#include "storage/team_usage_store.hpp"

namespace qz::storage {

class Row;

struct OrchestrationRunKeyRow {
  std::string id;
  std::string project_path;
  std::string status;
  std::optional<std::string> project_key;
  std::optional<std::string> error_message;
  friend bool operator==(const OrchestrationRunKeyRow&, const OrchestrationRunKeyRow&) = default;
};

struct OpenStepAttemptRow {
  std::string node_id;
  std::int64_t attempt = 0;
  std::string status;
  std::optional<std::string> session_id;
  std::optional<std::string> error_message;
  friend bool operator==(const OpenStepAttemptRow&, const OpenStepAttemptRow&) = default;
};

struct PendingApprovalRow {
  std::string id;
  std::optional<std::string> step_id;
  std::optional<std::int64_t> attempt;
  std::optional<std::string> snapshot_sha;
  std::optional<std::string> note;
  friend bool operator==(const PendingApprovalRow&, const PendingApprovalRow&) = default;
};

struct CompetingRecoveryOwnerRow {
  std::string id;
  std::string project_path;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  std::optional<std::string> cli_session_id;
  friend bool operator==(const CompetingRecoveryOwnerRow&, const CompetingRecoveryOwnerRow&) = default;
};

enum class WorkloadShape { kUnknown, kSerial, kParallel };

struct TeamEconomicBenchmarkRecord {
  std::string id;
  std::string cohort_id;
  std::string workload_fingerprint;
  std::string committed_diff_fingerprint;
  std::uint64_t multiplier = 0;
  WorkloadShape workload_shape = WorkloadShape::kUnknown;
  std::uint64_t accepted_criteria = 0;
  std::uint64_t total_criteria = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t model_turns = 0;
  std::uint64_t known_tokens = 0;
  std::uint64_t unknown_usage_turns = 0;
  std::uint64_t duplicate_full_suites = 0;
  std::uint64_t verification_runs = 0;
  std::uint64_t verification_cache_hits = 0;
  std::optional<double> credits_spent;
  std::int64_t created_at = 0;
  friend bool operator==(const TeamEconomicBenchmarkRecord&, const TeamEconomicBenchmarkRecord&) = default;
};

struct RecallHarvestRow {
  std::string occurred_at;
  std::optional<std::string> commit_hash;
  std::optional<std::string> fidelity_status;
  std::optional<std::string> note_id;
  std::optional<std::string> model_used;
  std::optional<double> cost_usd;
  friend bool operator==(const RecallHarvestRow&, const RecallHarvestRow&) = default;
};

struct RecallEnrichmentRow {
  std::string occurred_at;
  std::optional<std::string> user_prompt_summary;
  std::string notes_injected;
  std::optional<std::int64_t> brief_tokens;
  std::optional<std::string> model_used;
  std::optional<double> cost_usd;
  friend bool operator==(const RecallEnrichmentRow&, const RecallEnrichmentRow&) = default;
};

// run_id, session_id, five counts, model, effort, fast_mode, updated_at; a
// column failure is "Team usage row failed: " + error.
Result<TeamUsageRecord> map_team_usage_ledger_row(const Row& row);
Result<OrchestrationRunKeyRow, SqlError> map_orchestration_run_key_row(const Row& row);
Result<OpenStepAttemptRow, SqlError> map_open_step_attempt_row(const Row& row);
Result<PendingApprovalRow, SqlError> map_pending_approval_row(const Row& row);
Result<CompetingRecoveryOwnerRow, SqlError> map_competing_recovery_owner_row(const Row& row);
// Column 5 ('serial', 'parallel', anything else unknown) is read first.
Result<TeamEconomicBenchmarkRecord, SqlError> map_team_economic_benchmark_row(const Row& row);
Result<RecallHarvestRow, SqlError> map_recall_harvest_row(const Row& row);
Result<RecallEnrichmentRow, SqlError> map_recall_enrichment_row(const Row& row);

}  // namespace qz::storage
