/*
 * Translates each step of a scope's indexing into a fixed set of changes to its registry entry.
 * Each public function packs its changes into one lambda and hands it through update() to the
 * manager, which applies and publishes them together. Fields a function does not set keep their
 * earlier values, so an entry is the sum of the updates so far.
 */
#include "project_context/context_status_updates.hpp"

#include <algorithm>

#include "project_context/store/store_database.hpp"

namespace qz::project_context {

namespace {

// Only the two keys of `scope` are used to find the entry. `job_id` travels beside the change and
// is not written to running_job_id, which mark_scope_updating sets from its own argument.
void update(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id,
            const std::function<void(ScopeEntry&)>& change) {
  manager.update_scope_status(scope.project_key, scope.workspace_key, job_id, change);
}

}  // namespace

void mark_scope_updating(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id,
                         std::string running_job) {
  update(manager, scope, job_id, [&](ScopeEntry& entry) {
    entry.state = IndexState::kUpdating;
    entry.running_job_id = running_job;
  });
}

// A partial job counts as a success too and stamps last_success_at; stage and last_error_class
// stay as they were.
void mark_job_finished(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id, bool partial,
                       std::uint32_t indexed_files, std::uint32_t claim_count) {
  const auto now = now_rfc3339();
  update(manager, scope, job_id, [&](ScopeEntry& entry) {
    entry.state = partial ? IndexState::kPartial : IndexState::kReady;
    entry.indexed_files = indexed_files;
    entry.claim_count = claim_count;
    entry.running_job_id.reset();
    entry.last_success_at = now;
  });
}

// The state is left alone, so a scope marked kUpdating stays so until another update changes it.
void clear_running_job(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id) {
  update(manager, scope, job_id, [](ScopeEntry& entry) { entry.running_job_id.reset(); });
}

// File and claim counts, coverage and the last success survive in the entry.
void mark_scope_off(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id) {
  update(manager, scope, job_id, [](ScopeEntry& entry) {
    entry.state = IndexState::kOff;
    entry.running_job_id.reset();
  });
}

void mark_store_unavailable(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id) {
  update(manager, scope, job_id, [](ScopeEntry& entry) {
    entry.state = IndexState::kUnavailable;
    entry.last_error_class = ProjectContextErrorKind::kStorage;
  });
}

void mark_scope_building(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id,
                         std::uint32_t indexed_files) {
  update(manager, scope, job_id, [&](ScopeEntry& entry) {
    entry.state = IndexState::kBuilding;
    entry.stage = IndexStage::kIdentity;
    entry.last_error_class.reset();
    entry.indexed_files = indexed_files;
    // Coverage follows the count both ways: 12 files set it, 0 files take it back.
    entry.coverage.generic = indexed_files > 0;
  });
}

void mark_stage_progress(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id,
                         IndexStage stage, std::uint32_t claim_count) {
  update(manager, scope, job_id, [&](ScopeEntry& entry) {
    entry.stage = stage;
    // Stays partial whatever the stage; mark_index_complete decides whether the scope is ready.
    entry.state = IndexState::kPartial;
    entry.claim_count = claim_count;
  });
}

void mark_index_complete(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id,
                         bool agent_observations, std::uint32_t indexed_files, std::uint32_t claim_count) {
  const auto now = now_rfc3339();
  update(manager, scope, job_id, [&](ScopeEntry& entry) {
    // Judged from the entry as the change is applied: one unhealthy source among three gives
    // kPartial, while an empty list counts as healthy and gives kReady.
    const bool degraded =
        std::any_of(entry.sources.begin(), entry.sources.end(), [](const SourceStatus& s) { return !s.healthy; });
    entry.stage = IndexStage::kComplete;
    entry.state = degraded ? IndexState::kPartial : IndexState::kReady;
    // Only ever raised here: a false argument keeps coverage gained earlier.
    if (agent_observations) entry.coverage.agent_observations = true;
    entry.indexed_files = indexed_files;
    entry.claim_count = claim_count;
    entry.last_success_at = now;
    entry.last_error_class.reset();
  });
}

// Earlier counts and last_success_at remain, hence kPartial; of the error only its kind is kept.
void mark_scope_failed(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id,
                       const ProjectContextError& error) {
  const auto kind = error.kind();
  update(manager, scope, job_id, [&](ScopeEntry& entry) {
    entry.state = IndexState::kPartial;
    entry.last_error_class = kind;
    entry.running_job_id.reset();
  });
}

// Differs from mark_store_unavailable in the state, kPartial instead of kUnavailable, and in
// ending the running job.
void mark_storage_failed(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id) {
  update(manager, scope, job_id, [](ScopeEntry& entry) {
    entry.state = IndexState::kPartial;
    entry.last_error_class = ProjectContextErrorKind::kStorage;
    entry.running_job_id.reset();
  });
}

}  // namespace qz::project_context
