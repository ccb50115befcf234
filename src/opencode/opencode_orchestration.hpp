#pragma once
// run_opencode_orchestration: one OpenCode turn for an orchestration step or
// a handover. In this order: the request checks, the workspace key, the
// read-only rule (a read-only turn must be a plan turn), the process-wide
// claim of the run id and the workspace (held until the call returns), then
// a fresh session (created in the project checkout itself) or the caller's
// live OpenCode session (same model, effort and workspace), its permission
// mode, "started", a listener on the session's chat events
// ("opencode-chat-{id}", which turns them into progress and hands the turn's
// outcome over), the prompt, and the wait for the outcome.
//
// The wait is limited (an hour) from the return of the prompt dispatch; past
// it the turn is cancelled through the agent (2 s), the completion gets 2 s
// more, and the call fails. Exactly one "finished" progress event per call
// that reached the prompt dispatch, whichever side ends first. A fresh
// session whose mode change, dispatch or turn fails, or that ran out of
// time, is rolled back: its agent stopped (waited for 5 s, then left to
// finish), its live records and stored rows removed. A session whose turn
// succeeded stays open for interactive use; a continued session is never
// rolled back.
//
// Runs on the async runtime; no lock is held while the prompt is dispatched
// or the outcome awaited. Log target quillarbor_lib::commands::opencode.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::session_flows {
class SessionRoad;
}
namespace qz::team {
class TeamRegistry;
}

namespace qz::opencode {

struct OpenCodeOrchestrationRequest {
  std::string run_id;
  std::string project_path;
  // A fresh session's model; a continued session must already use it.
  std::optional<std::string> model;
  std::string prompt;
  // Continue this live OpenCode session; none: start a fresh one.
  std::optional<std::string> session_id;
  // A fresh session's reasoning effort; a continued session must use it.
  std::optional<std::string> variant;
  // Not a plan turn: none or true runs auto-accept, false normal.
  std::optional<bool> auto_accept;
  // Exactly "plan" makes a plan turn.
  std::optional<std::string> agent;
  // A read-only handover: always a plan turn.
  std::optional<bool> read_only;
};

struct OpenCodeOrchestrationResult {
  std::string run_id;
  std::optional<std::string> session_id;
  std::string output;
  double cost_usd = 0;  // written as null when not finite
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

struct OpenCodeOrchestrationTimings {
  // How long the outcome is awaited after the prompt was dispatched.
  std::chrono::steady_clock::duration turn_limit = std::chrono::seconds(3600);
  // How long the timed-out turn's cancellation may take, and how long the
  // completion is awaited after it.
  std::chrono::steady_clock::duration cancel_deadline = std::chrono::seconds(2);
  std::chrono::steady_clock::duration cancel_grace = std::chrono::seconds(2);
  // How long a rollback waits for the fresh session's agent to stop.
  std::chrono::steady_clock::duration rollback_shutdown_wait = std::chrono::seconds(5);
};

// The turn's result, or one message: the checks' and the claim's texts, the
// creation's, the continued-session checks', the mode change's, the
// dispatch's, the turn's failure, "OpenCode orchestration completion channel
// closed unexpectedly.", "OpenCode orchestration exceeded the 3600s safety
// limit and was cancelled." (or "...; cancellation failed: {error}"),
// "OpenCode handover result is unavailable.".
boost::asio::awaitable<Result<OpenCodeOrchestrationResult, std::string>> run_opencode_orchestration_turn(
    shell::ApplicationHandle app, session_flows::SessionRoad& road, team::TeamRegistry& teams,
    OpenCodeOrchestrationRequest request, OpenCodeOrchestrationTimings timings = {});

}  // namespace qz::opencode

namespace qz::json {
template <>
struct RecordTraits<opencode::OpenCodeOrchestrationResult> {
  using R = opencode::OpenCodeOrchestrationResult;
  static constexpr std::string_view name = "OpenCodeOrchestrationResult";
  static constexpr auto fields =
      std::make_tuple(field("runId", &R::run_id), field("sessionId", &R::session_id), field("output", &R::output),
                      field("costUsd", &R::cost_usd), field("inputTokens", &R::input_tokens),
                      field("outputTokens", &R::output_tokens));
};
}  // namespace qz::json
