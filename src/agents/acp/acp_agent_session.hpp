#pragma once
// AcpAgentSession: the ACP (OpenCode, Grok CLI) implementation of the agent-
// session interface over one running agent. Built by the start once the
// agent runs and its ACP session is open; owned by the session registry.
//
// Most operations send one message on the connection, read or change the
// session state, or refuse ("Capability not supported by {OpenCode|Grok}:
// …") because ACP has no such facility. The detached forms (mode change,
// interrupt, abort-safe shutdown) own their references, so the caller may
// let go of the session while they run. Dropping the session removes its
// isolation root; a child still running then is ended by the process monitor
// as an orphan.

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agents/acp/acp_connection.hpp"
#include "agents/acp/acp_permission_handler.hpp"
#include "agents/acp/acp_session_state.hpp"
#include "agents/acp/acp_turns.hpp"
#include "agents/agent_session.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::acp {

struct AcpAgentSessionParts {
  shell::ApplicationHandle app;
  boost::asio::any_io_executor executor;
  AgentId agent = AgentId::kOpenCode;
  std::string session_id;
  std::shared_ptr<AcpConnection> connection;
  AcpProcessHandle process;
  AcpSharedState state;
  // Null only before a bridge exists (tests).
  std::shared_ptr<AcpPermissionHandler> bridge;
  // Handed out by process_generation().
  std::string process_record_text;
  std::optional<std::filesystem::path> instructions_file;
  // Removed with its contents when the session is dropped.
  std::optional<std::filesystem::path> isolation_root;
  AcpTeardownTimings teardown_timings{};
  std::chrono::nanoseconds request_limit{std::chrono::seconds(5)};
};

class AcpAgentSession final : public AgentSession {
 public:
  explicit AcpAgentSession(AcpAgentSessionParts parts) : parts_(std::move(parts)) {}
  ~AcpAgentSession() override;
  AcpAgentSession(const AcpAgentSession&) = delete;
  AcpAgentSession& operator=(const AcpAgentSession&) = delete;

  [[nodiscard]] AgentId agent_id() const override { return parts_.agent; }
  [[nodiscard]] const std::string& session_id() const override { return parts_.session_id; }
  // Never waits: a busy child slot counts as running.
  [[nodiscard]] bool is_running() const override;
  AgentTask<> send_prompt(std::string prompt) override;
  AgentTask<> send_tool_result(std::string result, bool is_error) override;
  AgentTask<std::string> send_control_request(ControlRequest request) override;
  // capabilities_discovered, session_init and (with an ACP session id)
  // cli_session_id from the state as it is now. Never fails.
  AgentTask<> initialize_capabilities() override;
  AgentTask<> apply_mode(SessionMode mode) override;
  std::optional<DetachedAgentTask<>> apply_mode_detached(SessionMode mode) override;
  AgentTask<> interrupt() override;
  std::optional<DetachedAgentTask<>> interrupt_detached() override;
  // OpenCode refuses; Grok sends session/set_model and announces the served
  // model ("/_meta/model/Ok" of the answer, else the requested one).
  AgentTask<> set_model(std::string model) override;
  AgentTask<bool> respond_to_approval(std::string request_id, bool approved,
                                      std::optional<json::Value> decision_fields) override;
  AgentTask<> send_prompt_before_deadline(std::string prompt, std::int64_t deadline_unix_ms) override;
  // The same turn as a task holding shared references only.
  std::optional<Result<DetachedAgentTask<>, AgentError>> begin_send_prompt(
      std::string prompt, std::optional<std::int64_t> deadline_unix_ms) override;
  Result<DetachedAgentTask<>, AgentError> prepare_abort_safe_shutdown() override;
  [[nodiscard]] std::string process_generation() const override { return parts_.process_record_text; }
  // The teardown; a failure is only logged ("[acp] shutdown did not settle
  // process ownership: …").
  boost::asio::awaitable<void> shutdown() override;

  [[nodiscard]] const AcpSharedState& state() const { return parts_.state; }
  [[nodiscard]] const std::shared_ptr<AcpConnection>& connection() const { return parts_.connection; }

 private:
  [[nodiscard]] AcpTurnContext turn_context() const;
  [[nodiscard]] std::shared_ptr<const AcpTeardownInputs> teardown_inputs() const;

  AcpAgentSessionParts parts_;
};

}  // namespace qz::agents::acp
