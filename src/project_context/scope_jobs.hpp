#pragma once
// Running the due jobs of one scope's workspace, one after another. A job of
// another workspace goes back to the queue untouched; the workspace's run
// claim is held from a job's start to its real end, so no second job of the
// workspace runs beside it. Only a staged rebuild can fail, and it comes back
// with back-off (the other kinds report through the scope's status); the
// time each job took feeds the activity governor.
//
// Jobs by kind: bootstrap runs the full pass; reconcile and incremental jobs
// run the incremental job over their paths (the whole workspace when they
// name none); a prune runs the 30-day retention, the disk ceiling (250 MiB,
// acting at 90 %) and the compaction of a journal above 8 MiB; a rebuild of
// a scope whose store is open stops the project's other workspaces, stages a
// fresh store, activates it once no one else holds the project's store (after
// a complete checkpoint), runs the full pass in rebuild mode and restarts the
// other workspaces; without an open store it runs the full pass in rebuild
// mode only. A rebuild fails only when staging or activation failed.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <vector>

#include "core/sync/cancellation_token.hpp"
#include "project_context/context_job_queue.hpp"
#include "project_context/context_manager.hpp"

namespace qz::project_context {

boost::asio::awaitable<void> run_scope_jobs(std::shared_ptr<ContextManager> manager, ContextScope scope,
                                            std::vector<ContextJob> jobs, sync::CancellationToken cancel);

// Journals above this size are compacted by a prune.
inline constexpr std::uint64_t kJournalCompactionBytes = 8 * 1024 * 1024;

}  // namespace qz::project_context
