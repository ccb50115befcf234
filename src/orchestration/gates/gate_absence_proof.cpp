/*
 * Runs the blocking receipt check on the pool and flattens its two failure levels, a failed task
 * and an unproven absence, into one error text each.
 */
#include "orchestration/gates/gate_absence_proof.hpp"

#include "core/runtime/blocking_pool.hpp"
#include "worktree/receipts/workspace_receipts.hpp"

namespace qz::orchestration {

boost::asio::awaitable<Result<void, std::string>> prove_command_gate_absence(std::string execution_id) {
  // The id is moved into the job, so the pool thread reads its own copy.
  auto prove = [id = std::move(execution_id)] { return worktree::prove_command_gate_process_absent(id); };
  auto proven = co_await rt::run_blocking(std::move(prove));
  if (!proven.has_value()) co_return fail("Command gate PID proof task failed: " + proven.error().display());
  if (!proven->has_value()) {
    co_return fail("Command gate exact process absence is not proven: " + std::move(*proven).error());
  }
  co_return Result<void, std::string>{};
}

}  // namespace qz::orchestration
