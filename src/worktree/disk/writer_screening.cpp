/*
 * Asks the writer gate about one candidate after another and keeps those it passes, all while
 * holding the worktree lifecycle lock. A refusal drops only its own candidate and is logged; only
 * a failed lock fails the whole call.
 */
#include "worktree/disk/writer_screening.hpp"

#include <utility>

#include "core/log/log.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::worktree {

boost::asio::awaitable<Result<std::vector<CleanupCandidate>, std::string>> screen_workspace_writers(
    std::shared_ptr<sync::AsyncMutex> lifecycle_gate, std::vector<CleanupCandidate> accepted, WriterGate gate) {
  // The lock lives in this local, so it is held across each co_await below until the coroutine
  // returns.
  QZ_CO_TRY(auto lock, co_await acquire_worktree_lifecycle_lock(std::move(lifecycle_gate)));
  std::vector<CleanupCandidate> kept;
  for (auto& candidate : accepted) {
    auto asked = gate(candidate.session_id, candidate.worktree_path);
    auto verdict = co_await std::move(asked);
    if (!verdict.has_value()) {
      QZ_LOG_INFO("quillarbor_lib::commands::disk_cleanup",
                  "[disk-cleanup] excluded preview candidate {} because a workspace writer remains: {}",
                  candidate.session_id, verdict.error());
      continue;
    }
    kept.push_back(std::move(candidate));
  }
  co_return kept;
}

}  // namespace qz::worktree
