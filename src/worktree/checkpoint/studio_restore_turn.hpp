#pragma once
// studio_restore_turn: going back to a checkpoint from the interface. Holds
// the worktree lifecycle lock for the whole restore (no session worktree is
// created or removed meanwhile, here or in another instance) and runs the
// restore, which takes the repository's mutex inside, as one task on the
// blocking pool. Rejects with the StudioRestoreError object: the restore's
// own, or gitFailed "reserve this workspace" (the lifecycle lock could not
// be taken; detail its failure text) or "finish going back" (the blocking
// task failed; detail the task's error).

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "core/result.hpp"
#include "core/sync/async_mutex.hpp"
#include "worktree/checkpoint/studio_restore_records.hpp"

namespace qz::worktree {

// `lifecycle_gate` is the process's worktree lifecycle gate.
boost::asio::awaitable<Result<StudioRestoreResult, StudioRestoreError>> studio_restore_turn(
    std::shared_ptr<sync::AsyncMutex> lifecycle_gate, std::string worktree_path, std::string target_sha);

}  // namespace qz::worktree
