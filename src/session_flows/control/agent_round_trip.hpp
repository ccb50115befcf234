#pragma once
// Bounding an agent round trip that a command awaits while it holds the
// live-agent table, so that a silent agent cannot keep every other user of
// the table waiting for ever.
//
// The call runs as a task of its own. When the limit passes the task is
// aborted (its pending wait completes cancelled) and awaited to its end
// before the failure is returned, so the call never runs on after the caller
// lets go of the agent. Included by .cpp files only (it brings Asio in).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <utility>

#include "agents/agent_session.hpp"
#include "core/sync/join_handle.hpp"

namespace qz::session_flows {

// How long an agent round trip under the live-agent table may take.
inline constexpr std::chrono::seconds kAgentRoundTripLimit{30};

// The call's own result, or a SendFailed error: "Send failed: {operation}
// timed out after {limit in seconds}s" when the limit passed, "Send failed:
// {operation} task failed: {join error}" when the task panicked.
template <class T>
agents::AgentTask<T> await_agent_round_trip(agents::AgentTask<T> call, std::string operation,
                                            std::chrono::steady_clock::duration limit = kAgentRoundTripLimit) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto handle = rt::spawn(executor, std::move(call));
  auto finished = co_await handle.join_with_deadline(limit, sync::OnDeadline::kAbort);
  if (finished) {
    if (!finished->has_value()) {
      co_return fail(agents::AgentError::send_failed(operation + " task failed: " + finished->error().display()));
    }
    co_return std::move(**finished);
  }
  // Aborted: wait until the call has unwound, the agent still held.
  (void)co_await handle.join();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  co_return fail(agents::AgentError::send_failed(fmt::format("{} timed out after {}s", operation, seconds)));
}

}  // namespace qz::session_flows
