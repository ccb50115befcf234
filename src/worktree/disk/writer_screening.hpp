#pragma once
// The second stage of the clean-up preview: under the worktree lifecycle
// lock, drop every candidate whose checkout some process could still write.
// Each dropped candidate writes one info line "[disk-cleanup] excluded
// preview candidate <id> because a workspace writer remains: <reason>"; no
// reason reaches the interface. Runs on the async runtime; the lock is held
// from before the first candidate (also when there is none) until after the
// last, and released before the caller measures anything.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sync/async_mutex.hpp"
#include "worktree/disk/cleanup_records.hpp"
#include "worktree/disk/writer_gate.hpp"

namespace qz::worktree {

// The candidates no writer can reach, in their order; fails only with the
// lifecycle lock's own message. `lifecycle_gate` is the process's worktree
// lifecycle gate.
boost::asio::awaitable<Result<std::vector<CleanupCandidate>, std::string>> screen_workspace_writers(
    std::shared_ptr<sync::AsyncMutex> lifecycle_gate, std::vector<CleanupCandidate> accepted, WriterGate gate);

}  // namespace qz::worktree
