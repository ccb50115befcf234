#pragma once
// The status updates through which jobs, provider runs, the watcher and the
// settings hand-off change a registered scope's entry. Each applies its
// change, appends the resulting event to the history and emits it; an
// unregistered scope is skipped silently. None fails.

#include <cstdint>
#include <optional>
#include <string>

#include "project_context/context_manager.hpp"

namespace qz::project_context {

using OptionalJobId = std::optional<std::string>;

void mark_scope_updating(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id,
                         std::string running_job);
void mark_job_finished(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id, bool partial,
                       std::uint32_t indexed_files, std::uint32_t claim_count);
void clear_running_job(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id);
void mark_scope_off(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id);
void mark_store_unavailable(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id);
void mark_scope_building(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id,
                         std::uint32_t indexed_files);
void mark_stage_progress(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id,
                         IndexStage stage, std::uint32_t claim_count);
void mark_index_complete(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id,
                         bool agent_observations, std::uint32_t indexed_files, std::uint32_t claim_count);
void mark_scope_failed(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id,
                       const ProjectContextError& error);
void mark_storage_failed(ContextManager& manager, const ContextScope& scope, const OptionalJobId& job_id);

}  // namespace qz::project_context
