#pragma once
// Prompt turns, cancel and teardown of an ACP session.
//
// A prompt is admitted under the state lock: with no turn in flight it runs
// now (the flag is set); behind a running turn it is queued, unless the
// caller gave a dispatch deadline ("a deadline-bounded ACP dispatch cannot
// queue behind the turn already in flight"). A running turn resets the turn
// accumulator, marks the live session connected, sends `session/prompt` and
// leaves the answer to a watcher task. The watcher lets the notification
// intake handle every update that arrived before the answer, then closes the
// turn (one completion, see acp_turn_outcome.hpp) and at the boundary, in
// one critical section, takes the oldest queued prompt (the flag stays set)
// or empties the queue and clears the flag; it emits the closing events and
// then dispatches the taken prompt itself or marks the session idle. A
// "cancelled" answer or a failed turn discards the backlog; a failure also
// cancels the pending permission requests. An agent that goes during a turn
// fails it as well: the end of its output cancels the request ("session/prompt
// failed: request was cancelled"), and the process monitor reports the end.
//
// The state lock is held only for short reads and writes, never across a
// request, a notification, a sleep or an emit. Log target
// quillarbor_lib::agents::acp.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agents/acp/acp_connection.hpp"
#include "agents/acp/acp_permission_handler.hpp"
#include "agents/acp/acp_session_state.hpp"
#include "agents/agent_error.hpp"
#include "agents/agent_id.hpp"
#include "agents/live_session_status.hpp"
#include "agents/process/owned_child.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::acp {

// The agent process as the session keeps it. The child slot is shared with
// the process monitor: once the session lets go of it while the child runs,
// the monitor ends the orphan.
struct AcpProcessHandle {
  ChildSlot child;
  std::shared_ptr<const PersistedProcessRecord> registration;
  std::shared_ptr<const ProcessJob> job;
};

// What a prompt turn needs, all shared.
struct AcpTurnContext {
  shell::ApplicationHandle app;
  AgentId agent = AgentId::kOpenCode;
  std::string session_id;
  std::shared_ptr<AcpConnection> connection;
  AcpSharedState state;
  boost::asio::any_io_executor executor;
  // May be null (no bridge was built): nothing to cancel then.
  std::shared_ptr<AcpPermissionHandler> bridge;
};

enum class AcpPromptAdmission { kRunNow, kQueued };

// Under the caller's state lock; a refusal leaves the state unchanged.
[[nodiscard]] Result<AcpPromptAdmission, AgentError> admit_acp_prompt(AcpSessionState& state, const std::string& prompt,
                                                                      bool has_deadline);

// Sends `session/prompt` {sessionId, prompt: [{type: "text", text}]} and
// starts the watcher; answers once the prompt is on its way. When it cannot
// be queued the turn closes with "session/prompt was not enqueued: {error}",
// the pending permissions are cancelled, the backlog is discarded and the
// session marked idle; the result is EffectDeadlineElapsed for a deadline
// (Unix ms) that passed before queueing, else SendFailed "session/prompt
// enqueue failed: {error}".
boost::asio::awaitable<Result<void, AgentError>> run_acp_prompt_turn(AcpTurnContext context, std::string prompt,
                                                                     std::optional<std::int64_t> deadline_ms);

// Admission, then the turn. The liveness check is skipped when the child
// slot is busy; an empty slot is SendFailed "opencode acp process is not
// running" (the same words for every ACP agent).
boost::asio::awaitable<Result<void, AgentError>> dispatch_acp_prompt(AcpTurnContext context, ChildSlot child,
                                                                     std::string prompt,
                                                                     std::optional<std::int64_t> deadline_ms);

// Cancels the pending permission requests, empties the queue and sends
// `session/cancel` {sessionId}; does not wait for the turn to end. A refused
// notification is SendFailed "session/cancel: {error}".
[[nodiscard]] Result<void, AgentError> cancel_acp_turn(AcpPermissionHandler* bridge, const AcpSharedState& state,
                                                       AcpConnection& connection);

struct AcpTeardownTimings {
  std::chrono::milliseconds turn_wait{2000};
  std::chrono::milliseconds turn_poll{50};
  OwnedShutdownTimings shutdown{};
};

struct AcpTeardownInputs {
  std::string session_id;
  AcpProcessHandle process;
  AcpSharedState state;
  std::shared_ptr<AcpConnection> connection;
  // May be null (no bridge was built).
  std::shared_ptr<AcpPermissionHandler> bridge;
  std::optional<std::filesystem::path> instructions_file;
  AcpTeardownTimings timings;
};

// "[acp] Shutting down session {id} (pid {pid})"; empties the queue; during
// a turn sends `session/cancel` and waits up to 2 s for the turn to end;
// cancels the pending permission requests; removes the instructions file;
// ends the process group (label "acp") and proves it gone, else SendFailed
// "ACP process group for session {id} could not be proven reaped".
boost::asio::awaitable<Result<void, AgentError>> acp_session_teardown(std::shared_ptr<const AcpTeardownInputs> inputs);

// Sets the live session's status when it is "starting", "connected" or
// "idle" and writes it to the session's row (a failure is a warning "[acp
// {id}] failed to persist {status} status: {error}"); an unknown, handed-over
// or closed session is left alone. Blocking (one database write).
void update_live_session_status(const shell::ApplicationHandle& app, const std::string& session_id,
                                LiveSessionStatus status);

}  // namespace qz::agents::acp
