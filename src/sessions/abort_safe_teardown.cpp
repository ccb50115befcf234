/*
 * Stops agent processes and proves them gone before their table entry is erased. Both table
 * teardowns follow one path: under the lock they note the process generation and prepare the stop,
 * then they release the lock for stop_then_prove, and at last lock again to erase the entry if the
 * generation still matches. Absence proofs block, so they run through rt::run_blocking. The Team
 * functions use the stop and the proof as separate steps, for handles that have already left their
 * table.
 */
#include "sessions/abort_safe_teardown.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "agents/app_state.hpp"
#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_receipt_check.hpp"
#include "agents/process/workspace_users.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/sync/join_handle.hpp"

namespace qz::sessions {
namespace abort_safe_teardown_detail {

constexpr std::string_view kTeardownLogTarget = "quillarbor_lib::commands::session";

// What was read under the registry lock before the stop.
struct PreparedStop {
  // Compared after the stop with the generation then registered; a difference means another
  // process has taken the entry's place.
  std::string expected_generation;
  // Prepared under the lock and run after its release, so a slow stop does not hold up other users
  // of the table.
  agents::DetachedAgentTask<> stop;
};

// Runs the prepared stop as a task of its own (its own strand and
// cancellation slot: aborting the caller leaves it running to its end), then
// the proof. `kind` names the teardown in the failure texts ("teardown",
// "recovery teardown").
boost::asio::awaitable<Result<void, std::string>> stop_then_prove(std::string_view kind, std::string session_id,
                                                                  agents::DetachedAgentTask<> stop,
                                                                  ProcessAbsenceProof proof) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto stop_task = rt::spawn(executor, std::move(stop));
  auto stopped = co_await stop_task.join();
  // Two results are nested here: the outer one says whether the task could be joined, the inner
  // one what the stop itself reported. Either failure returns before the proof starts, because
  // absence cannot be judged while the stop is unsettled.
  if (!stopped.has_value()) {
    co_return fail(
        fmt::format("Abort-safe {} task for session {} failed: {}", kind, session_id, stopped.error().display()));
  }
  if (!stopped->has_value()) {
    co_return fail(
        fmt::format("Abort-safe {} for session {} did not settle: {}", kind, session_id, stopped->error().display()));
  }
  co_return co_await run_absence_proof(std::move(session_id), std::move(proof));
}

}  // namespace abort_safe_teardown_detail

Result<void, std::string> prove_session_process_absent(const std::string& session_id) {
  // The optional is inverted against the Result: a text means the check failed, an empty optional
  // means it passed.
  auto failure = agents::ownership_check_text(session_id);
  if (failure) return fail(std::move(*failure));
  return {};
}

Result<void, std::string> prove_session_process_absent_in(const std::string& session_id, const std::string& workspace) {
  // The ownership records come first; the workspace is searched once they raise no objection.
  QZ_TRY_VOID(prove_session_process_absent(session_id));
  auto store = agents::resolve_process_ownership_paths();
  // An ownership store that cannot be located fails the proof: not being able to look is never
  // reported as absence.
  if (!store.has_value()) return fail(store.error().display());
  auto left = agents::prove_session_left_workspace(*store, session_id, workspace);
  if (!left.has_value()) return fail(left.error().display());
  return {};
}

Result<void, std::string> prove_session_agent_absent(const std::string& session_id) {
  auto failure = agents::agent_ownership_check_text(session_id);
  if (failure) return fail(std::move(*failure));
  return {};
}

Result<void, std::string> prove_session_agent_absent_in(const std::string& session_id, const std::string& workspace) {
  // Both steps must stay with the agent-only checks. With the wider ones a close would fail on the
  // session's own language servers or terminals, which are still running at that point.
  QZ_TRY_VOID(prove_session_agent_absent(session_id));
  auto store = agents::resolve_process_ownership_paths();
  if (!store.has_value()) return fail(store.error().display());
  auto left = agents::prove_session_agent_left_workspace(*store, session_id, workspace);
  if (!left.has_value()) return fail(left.error().display());
  return {};
}

boost::asio::awaitable<Result<void, std::string>> run_absence_proof(std::string session_id, ProcessAbsenceProof proof) {
  // The closure owns the proof and the id, so the work on the pool does not depend on this
  // coroutine's frame if the caller is dropped meanwhile.
  auto run_proof = [proof = std::move(proof), id = std::move(session_id)] { return proof(id); };
  auto proven = co_await rt::run_blocking(std::move(run_proof));
  if (!proven.has_value()) {
    co_return fail(fmt::format("Session process-absence proof task failed: {}", proven.error().display()));
  }
  // The outer result covered the pool task; the inner one is the proof's verdict.
  co_return std::move(*proven);
}

boost::asio::awaitable<Result<bool, std::string>> run_abort_safe_teardown(agents::AppState& state,
                                                                          std::string session_id,
                                                                          ProcessAbsenceProof proof) {
  // Lives outside the locked block because the stop and the generation are needed after the lock
  // is gone.
  std::optional<abort_safe_teardown_detail::PreparedStop> prepared;
  {
    auto table = co_await state.live_agents.lock();
    auto entry = table->find(session_id);
    // An entry with a null handle counts as nothing running: the result is false and the entry
    // stays in the table.
    if (entry == table->end() || !entry->second) co_return false;
    // Read under the same lock as the preparation, so the generation and the stop belong to the
    // same process.
    std::string expected_generation = entry->second->process_generation();
    auto stop = entry->second->prepare_abort_safe_shutdown();
    if (!stop.has_value()) {
      co_return fail(
          fmt::format("Session {} cannot prepare abort-safe shutdown: {}", session_id, stop.error().display()));
    }
    prepared.emplace(abort_safe_teardown_detail::PreparedStop{std::move(expected_generation), std::move(*stop)});
  }

  std::string stopped_id = session_id;
  // A failure returns here, before the second lock, which is what keeps the entry registered for a
  // repeat. Only the stop is moved out of `prepared`; its generation is still needed below.
  QZ_CO_TRY_VOID(co_await abort_safe_teardown_detail::stop_then_prove("teardown", std::move(stopped_id),
                                                                      std::move(prepared->stop), std::move(proof)));

  agents::AgentHandle removed;
  {
    auto table = co_await state.live_agents.lock();
    // The search is repeated because the first iterator means nothing once the lock was released:
    // the entry may have been erased or replaced during the stop.
    auto entry = table->find(session_id);
    if (entry == table->end()) co_return false;
    // A null handle yields an empty generation. With "g1" expected, both "" and "g2" differ, so
    // the call fails and leaves the entry alone.
    std::string found = entry->second ? entry->second->process_generation() : std::string();
    if (found != prepared->expected_generation) {
      co_return fail(fmt::format(
          "Session {} process generation changed during shutdown (expected {}, found {}); the replacement was "
          "retained",
          session_id, prepared->expected_generation, found));
    }
    // Moving the handle out first leaves the erase with an emptied one to destroy while the lock
    // is held.
    removed = std::move(entry->second);
    table->erase(entry);
  }
  // Dropped outside the registry lock: the handle's destructor may do work.
  removed.reset();
  co_return true;
}

boost::asio::awaitable<Result<bool, std::string>> run_abort_safe_recovery_teardown(agents::AppState& state,
                                                                                   std::string token) {
  ProcessAbsenceProof proof = prove_session_process_absent;
  co_return co_await run_abort_safe_recovery_teardown(state, std::move(token), std::move(proof));
}

boost::asio::awaitable<Result<bool, std::string>> run_abort_safe_recovery_teardown(agents::AppState& state,
                                                                                   std::string token,
                                                                                   ProcessAbsenceProof proof) {
  std::string owner;
  std::optional<abort_safe_teardown_detail::PreparedStop> prepared;
  {
    // Dropping the checkout at the end of this block puts the authority,
    // with its agent, back under its token before the stop starts.
    QZ_CO_TRY(auto checkout, state.process_recovery_authorities.take(token));
    // Copied because the checkout ends with this block, while the owner is needed for the proof
    // and for the comparison afterwards.
    owner = checkout.owner_session_id();
    // The leased pointer is used inside this block alone; after it the agent belongs to the table
    // again.
    QZ_CO_TRY(auto* agent, checkout.lease());
    std::string expected_generation = agent->process_generation();
    auto stop = agent->prepare_abort_safe_shutdown();
    if (!stop.has_value()) {
      co_return fail(fmt::format("Session {} cannot prepare abort-safe shutdown: {}", owner, stop.error().display()));
    }
    prepared.emplace(abort_safe_teardown_detail::PreparedStop{std::move(expected_generation), std::move(*stop)});
  }

  std::string stopped_owner = owner;
  QZ_CO_TRY_VOID(co_await abort_safe_teardown_detail::stop_then_prove("recovery teardown", std::move(stopped_owner),
                                                                      std::move(prepared->stop), std::move(proof)));

  agents::RecoveryAuthority retired;
  {
    // This lock is taken without co_await, unlike that of live_agents. Keep suspension points out
    // of the block, or the table would stay locked while the coroutine waits.
    auto table = state.process_recovery_authorities.lock();
    auto entry = table->find(token);
    if (entry == table->end()) co_return false;
    // Owner, agent and generation must all match, since the token alone does not show that the
    // authority is the one stopped. The order matters: the null test guards the call after it. The
    // same token and owner with generation "g2" instead of "g1" gives false, and the authority is
    // kept.
    const bool same = entry->second.owner_session_id == owner && entry->second.agent &&
                      entry->second.agent->process_generation() == prepared->expected_generation;
    if (!same) {
      co_return fail(fmt::format("Recovery authority {} changed during shutdown; its replacement was retained", token));
    }
    retired = std::move(entry->second);
    table->erase(entry);
  }
  // Released after the block, so the agent's destructor does not run under the table lock.
  retired.agent.reset();
  co_return true;
}

boost::asio::awaitable<Result<void, std::string>> tear_down_session_recovery_authorities(agents::AppState& state,
                                                                                         std::string owner_session_id) {
  ProcessAbsenceProof proof = prove_session_process_absent;
  co_return co_await tear_down_session_recovery_authorities(state, std::move(owner_session_id), std::move(proof));
}

boost::asio::awaitable<Result<void, std::string>> tear_down_session_recovery_authorities(agents::AppState& state,
                                                                                         std::string owner_session_id,
                                                                                         ProcessAbsenceProof proof) {
  // Walks a list of tokens rather than the table itself, which the teardowns below change as they
  // go.
  std::vector<std::string> tokens = state.process_recovery_authorities.tokens_of(owner_session_id);
  for (auto& token : tokens) {
    // The callee consumes its proof, so every round gets a copy; moving `proof` in the first round
    // would leave the second token without a usable one.
    ProcessAbsenceProof each_proof = proof;
    // The bool is dropped: false, meaning the authority was already gone at the end, counts as
    // done. With no tokens the loop is skipped and the call succeeds.
    QZ_CO_TRY_VOID(co_await run_abort_safe_recovery_teardown(state, std::move(token), std::move(each_proof)));
  }
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> spawn_agent_teardown_task(std::string session_id,
                                                                            agents::AgentHandle handle) {
  // The handle is a parameter, not a capture: a coroutine keeps its parameters in its own frame,
  // whereas captures would die with the lambda object while the task may still be running. A null
  // handle makes the task finish at once, which counts as success.
  auto shut_down = [](agents::AgentHandle owned) -> boost::asio::awaitable<void> {
    if (owned) co_await owned->shutdown();
  };
  auto executor = co_await boost::asio::this_coro::executor;
  auto task = rt::spawn(executor, shut_down(std::move(handle)));
  auto joined = co_await task.join();
  if (joined.has_value()) co_return Result<void, std::string>{};
  std::string text = fmt::format("Agent teardown task for session {} did not complete cleanly: {}", session_id,
                                 joined.error().display());
  // Logged before the return, because the move hands the text away.
  QZ_LOG_ERROR(abort_safe_teardown_detail::kTeardownLogTarget, "[shutdown] {}", text);
  co_return fail(std::move(text));
}

boost::asio::awaitable<void> stop_team_worker_process(std::string worker_session_id, agents::AgentHandle handle) {
  std::string id = worker_session_id;
  auto stopped = co_await spawn_agent_teardown_task(std::move(id), std::move(handle));
  // spawn_agent_teardown_task has already logged this failure as an error; here it is tied to the
  // Team stop and goes no further, as the function returns nothing.
  if (!stopped.has_value()) {
    QZ_LOG_WARN(abort_safe_teardown_detail::kTeardownLogTarget,
                "[team stop] worker {} teardown did not settle cleanly: {}", worker_session_id, stopped.error());
  }
}

boost::asio::awaitable<Result<void, std::string>> census_team_worker_processes(std::string worker_session_id) {
  ProcessAbsenceProof proof = prove_session_process_absent;
  co_return co_await census_team_worker_processes(std::move(worker_session_id), std::move(proof));
}

boost::asio::awaitable<Result<void, std::string>> census_team_worker_processes(std::string worker_session_id,
                                                                               ProcessAbsenceProof proof) {
  // The id is copied, not moved, because both failure texts below still name the worker.
  auto census = [proof = std::move(proof), id = worker_session_id] { return proof(id); };
  auto counted = co_await rt::run_blocking(std::move(census));
  if (!counted.has_value()) {
    co_return fail(fmt::format("Team PID census task failed for {}: {}", worker_session_id, counted.error().display()));
  }
  // Unlike run_absence_proof, the verdict is wrapped: a proof text "X" for worker "w1" becomes
  // "Team worker w1 still owns a CLI/descendant process: X".
  if (!counted->has_value()) {
    co_return fail(fmt::format("Team worker {} still owns a CLI/descendant process: {}", worker_session_id,
                               counted->error()));
  }
  co_return Result<void, std::string>{};
}

}  // namespace qz::sessions
