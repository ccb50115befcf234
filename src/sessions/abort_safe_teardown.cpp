#include "sessions/abort_safe_teardown.hpp"

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "agents/claude_code/session/app_state.hpp"
#include "agents/process/ownership_receipt_check.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/sync/join_handle.hpp"

namespace qz::sessions {
namespace {

constexpr std::string_view kTeardownLogTarget = "quillarbor_lib::commands::session";

// What step 1 of the teardown read under the registry lock.
struct PreparedTeardown {
  std::string expected_generation;
  agents::DetachedAgentTask<> stop;
};

}  // namespace

Result<void, std::string> prove_session_process_absent(const std::string& session_id) {
  auto failure = agents::ownership_check_text(session_id);
  if (failure) return fail(std::move(*failure));
  return {};
}

boost::asio::awaitable<Result<bool, std::string>> run_abort_safe_teardown(agents::AppState& state,
                                                                          std::string session_id,
                                                                          ProcessAbsenceProof proof) {
  std::optional<PreparedTeardown> prepared;
  {
    auto table = co_await state.live_agents.lock();
    auto entry = table->find(session_id);
    if (entry == table->end() || !entry->second) co_return false;
    std::string expected_generation = entry->second->process_generation();
    auto stop = entry->second->prepare_abort_safe_shutdown();
    if (!stop.has_value()) {
      co_return fail(fmt::format("Session {} cannot prepare abort-safe shutdown: {}", session_id,
                                 stop.error().display()));
    }
    prepared.emplace(PreparedTeardown{std::move(expected_generation), std::move(*stop)});
  }

  // The stop gets a strand and a cancellation slot of its own: aborting the
  // caller leaves it running to its end.
  auto executor = co_await boost::asio::this_coro::executor;
  auto stop_task = rt::spawn(executor, std::move(prepared->stop));
  auto stopped = co_await stop_task.join();
  if (!stopped.has_value()) {
    co_return fail(
        fmt::format("Abort-safe teardown task for session {} failed: {}", session_id, stopped.error().display()));
  }
  if (!stopped->has_value()) {
    co_return fail(fmt::format("Abort-safe teardown for session {} did not settle: {}", session_id,
                               stopped->error().display()));
  }

  auto run_proof = [proof = std::move(proof), id = session_id] { return proof(id); };
  auto proven = co_await rt::run_blocking(std::move(run_proof));
  if (!proven.has_value()) {
    co_return fail(fmt::format("Session process-absence proof task failed: {}", proven.error().display()));
  }
  if (!proven->has_value()) co_return fail(std::move(*proven).error());

  agents::AgentHandle removed;
  {
    auto table = co_await state.live_agents.lock();
    auto entry = table->find(session_id);
    if (entry == table->end()) co_return false;
    std::string found = entry->second ? entry->second->process_generation() : std::string();
    if (found != prepared->expected_generation) {
      co_return fail(fmt::format(
          "Session {} process generation changed during shutdown (expected {}, found {}); the replacement was "
          "retained",
          session_id, prepared->expected_generation, found));
    }
    removed = std::move(entry->second);
    table->erase(entry);
  }
  // Dropped outside the registry lock: the handle's destructor may do work.
  removed.reset();
  co_return true;
}

boost::asio::awaitable<Result<void, std::string>> spawn_agent_teardown_task(std::string session_id,
                                                                            agents::AgentHandle handle) {
  auto shut_down = [](agents::AgentHandle owned) -> boost::asio::awaitable<void> {
    if (owned) co_await owned->shutdown();
  };
  auto executor = co_await boost::asio::this_coro::executor;
  auto task = rt::spawn(executor, shut_down(std::move(handle)));
  auto joined = co_await task.join();
  if (joined.has_value()) co_return Result<void, std::string>{};
  std::string text =
      fmt::format("Agent teardown task for session {} did not complete cleanly: {}", session_id, joined.error().display());
  QZ_LOG_ERROR(kTeardownLogTarget, "[shutdown] {}", text);
  co_return fail(std::move(text));
}

}  // namespace qz::sessions
