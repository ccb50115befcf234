#pragma once
// AgentSession: the running agent of one session, whatever its family
// (Claude Code, Codex, ACP agents). Sessions, orchestration steps and team
// members drive an agent only through this table of 29 operations, in this
// order. Each family implements it; where a family does not supply an
// operation, the interface's default applies: it refuses with a fixed
// Unsupported error (naming the agent), forwards to another operation of the
// same agent, or answers "not offered" for a detached form. Defaults never
// touch the agent's process.
//
// Detached operations return a coroutine that owns everything it needs
// (shared references to the agent's inner state, never the agent object),
// so it may run after the caller released the agent, its session lock or
// its registry entry.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "agents/agent_error.hpp"
#include "agents/agent_id.hpp"
#include "agents/permission_mode.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "settings/codex_session_policy.hpp"

namespace qz::agents {

// The session permission mode passed to apply_mode.
using SessionMode = PermissionMode;

// A control message to the agent; wire subtypes interrupt, set_model,
// initialize, set_permission_mode.
namespace control_request {
struct Interrupt {};
struct SetModel { std::string model; };
struct Initialize {};
struct SetPermissionMode { std::string mode; };
}  // namespace control_request
using ControlRequest = std::variant<control_request::Interrupt, control_request::SetModel, control_request::Initialize,
                                    control_request::SetPermissionMode>;

template <class T = void>
using AgentTask = boost::asio::awaitable<Result<T, AgentError>>;
// A detached operation: runs on its own, owning what it needs.
template <class T = void>
using DetachedAgentTask = AgentTask<T>;

class AgentSession {
 public:
  virtual ~AgentSession() = default;

  // 0..2
  [[nodiscard]] virtual AgentId agent_id() const = 0;
  [[nodiscard]] virtual const std::string& session_id() const = 0;
  [[nodiscard]] virtual bool is_running() const = 0;
  // 3..5
  virtual AgentTask<> send_prompt(std::string prompt) = 0;
  virtual AgentTask<> send_tool_result(std::string result, bool is_error) = 0;
  // The request id used.
  virtual AgentTask<std::string> send_control_request(ControlRequest request) = 0;
  // 6: forwards to send_control_request; the given id is not used.
  virtual AgentTask<std::string> send_control_request_with_id(ControlRequest request, std::string request_id);
  // 7: refused.
  virtual AgentTask<> initialize_capabilities();
  // 8
  virtual AgentTask<> apply_mode(SessionMode mode) = 0;
  // 9: not offered.
  virtual std::optional<DetachedAgentTask<>> apply_mode_detached(SessionMode mode);
  // 10
  virtual AgentTask<> interrupt() = 0;
  // 11, 12: not offered.
  virtual std::optional<DetachedAgentTask<>> interrupt_detached();
  virtual std::optional<DetachedAgentTask<bool>> probe_recovery_occupancy();
  // 13..16: refused.
  virtual AgentTask<> set_effort(std::string effort);
  virtual AgentTask<> set_model(std::string model);
  // True when this session owned the pending approval and the decision
  // reached its agent; false when it owns no such request. Further decision
  // fields are the family's own (absent from the interface's answers).
  virtual AgentTask<bool> respond_to_approval(std::string request_id, bool approved,
                                              std::optional<json::Value> decision_fields);
  virtual AgentTask<> set_codex_policy(settings::CodexSessionPolicy policy);
  // 17: not offered.
  virtual std::optional<DetachedAgentTask<>> set_codex_policy_detached(settings::CodexSessionPolicy policy);
  // 18..20: refused.
  virtual AgentTask<> set_codex_plan_mode(bool enabled);
  virtual AgentTask<> set_codex_multi_agent(bool enabled);
  virtual AgentTask<> set_codex_service_tier(std::optional<std::string> tier);
  // 21: not offered.
  virtual std::optional<DetachedAgentTask<>> set_codex_multi_agent_detached(bool enabled);
  // 22, 23: refused. reset_thread answers the new thread's id.
  virtual AgentTask<std::string> reset_thread();
  virtual AgentTask<json::Value> codex_rpc(std::string method, json::Value params);
  // The same request as a task that holds what it needs, so that a caller can
  // let go of the live-agent table before awaiting it; not offered by default.
  virtual std::optional<DetachedAgentTask<json::Value>> codex_rpc_detached(std::string method, json::Value params);
  // 24: EffectDeadlineElapsed when the deadline (Unix ms) passed before the prompt is queued.
  virtual AgentTask<> send_prompt_before_deadline(std::string prompt, std::int64_t deadline_unix_ms) = 0;
  // 25: queues the prompt at once and returns the delivery; not offered by default.
  virtual std::optional<Result<DetachedAgentTask<>, AgentError>> begin_send_prompt(
      std::string prompt, std::optional<std::int64_t> deadline_unix_ms);
  // 26: ends the process tree and proves it gone (SendFailed when it cannot).
  virtual Result<DetachedAgentTask<>, AgentError> prepare_abort_safe_shutdown() = 0;
  // 27: names the current process instance; compared by the session teardown.
  [[nodiscard]] virtual std::string process_generation() const = 0;
  // 28: ends the agent's process; called at most once, and the handle is
  // dropped right after. Reports nothing and has no time limit of its own.
  virtual boost::asio::awaitable<void> shutdown() = 0;
};

using AgentHandle = std::unique_ptr<AgentSession>;

// The fixed operation texts of the refusing defaults ("set_effort (default
// impl — Claude --effort is spawn-time only)", ...), by operation name.
namespace default_refusal {
inline constexpr const char* kInitializeCapabilities =
    "initialize_capabilities (default impl \xE2\x80\x94 control-request path instead)";
inline constexpr const char* kSetEffort = "set_effort (default impl \xE2\x80\x94 Claude --effort is spawn-time only)";
inline constexpr const char* kSetModel = "set_model (default impl \xE2\x80\x94 negotiated over the control channel)";
inline constexpr const char* kRespondToApproval = "respond_to_approval (default impl)";
inline constexpr const char* kSetCodexPolicy = "set_codex_policy (default impl)";
inline constexpr const char* kSetCodexPlanMode = "set_codex_plan_mode (default impl \xE2\x80\x94 Codex only)";
inline constexpr const char* kSetCodexMultiAgent = "set_codex_multi_agent (default impl \xE2\x80\x94 Codex only)";
inline constexpr const char* kSetCodexServiceTier = "set_codex_service_tier (default impl \xE2\x80\x94 Codex only)";
inline constexpr const char* kResetThread = "reset_thread (default impl \xE2\x80\x94 Codex only)";
inline constexpr const char* kCodexRpc = "codex_rpc (default impl \xE2\x80\x94 Codex only)";
}  // namespace default_refusal

}  // namespace qz::agents
