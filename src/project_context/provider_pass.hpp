#pragma once
// The provider passes of a scope: the full pass (list the workspace, bring
// the store's file table into line, run the eight providers in their four
// phases and report each stage) and the incremental pass of a job's changed
// paths (list just those, write and remove their rows, invalidate the claims
// resting on them, and run the providers over the completed listing).
//
// Every store write's outcome is counted: a pass whose writes failed ends
// "partial" with the error class "storage", with no success time, and its
// coverage comes only from the writes that held.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/sync/cancellation_token.hpp"
#include "project_context/context_job_queue.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/evidence/provider_harness.hpp"

namespace qz::project_context {

struct PassOutcome {
  bool finished = false;  // false: cancelled, or no store
  std::uint32_t failed_writes = 0;
  std::uint32_t indexed_files = 0;
  std::uint32_t claim_count = 0;
};

// `mode` is the kind of the job asking (bootstrap for the first build of a
// scope, rebuild after its store was rebuilt: the providers' caches are
// emptied first).
boost::asio::awaitable<PassOutcome> run_full_index_pass(std::shared_ptr<ContextManager> manager, ContextScope scope,
                                                        std::string job_id, sync::CancellationToken cancel,
                                                        JobKind mode);

// The paths of one job (already checked to be safe and not excluded), or
// the whole workspace compared with the store when the job names none, then
// the job's AI enrichment step over the claims the pass produced. A
// reconcile that finds nothing changed runs no provider.
boost::asio::awaitable<PassOutcome> run_incremental_pass(std::shared_ptr<ContextManager> manager, ContextScope scope,
                                                         std::string job_id, std::vector<std::string> paths,
                                                         sync::CancellationToken cancel,
                                                         TriggerReason reason = TriggerReason::kFileChange,
                                                         JobKind kind = JobKind::kIncremental);

// Stores one provider report: its claims, nodes and edges (a complete or
// unsupported generic run replaces the generic snapshot; every other output
// is added and removes nothing), its source record, and the scope's source
// health and coverage. The failed writes (0, 1 or 2). Blocking.
std::uint32_t persist_provider_report(ContextManager& manager, ContextStore& store, const ContextScope& scope,
                                      const ProviderOutput& output);

}  // namespace qz::project_context
