#pragma once
// One prompt as one Codex turn: the "turn/start" parameters from the prompt
// and the session's settings, plan mode (native collaboration mode or the
// preamble), and "turn/interrupt". Log target
// quillarbor_lib::agents::codex::spawn.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agents/agent_error.hpp"
#include "agents/codex/codex_thread.hpp"
#include "agents/rpc/rpc_client.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "settings/codex_session_policy.hpp"

namespace qz::agents::codex {

inline constexpr std::string_view kPlanModePreamble =
    "[Plan mode] You are in planning mode. Take the ENTIRE preceding conversation in this thread into account. "
    "Investigate as needed (read-only), then produce a clear, step-by-step implementation plan. Do NOT edit files, "
    "create/delete files, or run mutating commands \xE2\x80\x94 the sandbox is read-only. Present the plan for review.\n\n";
inline constexpr std::string_view kPlanModeInstructions =
    "Take the entire preceding conversation in this thread into account. Investigate read-only as needed, then "
    "produce a clear, step-by-step implementation plan and present it for review. Do not edit files or run mutating "
    "commands.";

// Trimmed, ASCII lower case, ASCII letters only; otherwise nothing.
[[nodiscard]] std::optional<std::string> normalize_reasoning_effort(const std::optional<std::string>& effort);
// Nothing, blank, "default" or "standard": no tier; "fast": "priority";
// anything else trimmed.
[[nodiscard]] std::optional<std::string> normalize_service_tier(const std::optional<std::string>& tier);

// The settings a turn reads, copied one at a time.
struct CodexTurnSettings {
  settings::CodexSessionPolicy policy;
  bool plan_mode = false;
  bool native_plan_mode = false;
  std::optional<std::string> model;
  CodexServiceTier service_tier;
  std::optional<std::string> reasoning_effort;
  bool multi_agent = false;
};

struct PlannedTurn {
  settings::CodexSessionPolicy policy;
  std::string text;
};
[[nodiscard]] PlannedTurn apply_plan_mode(const settings::CodexSessionPolicy& policy, bool plan_mode,
                                          bool native_plan_mode, std::string text);
[[nodiscard]] json::Value build_sandbox_policy(settings::CodexSandboxMode sandbox, bool network_access);
[[nodiscard]] json::Value build_turn_start_params(const std::string& thread_id, std::string text,
                                                  const CodexTurnSettings& settings);
[[nodiscard]] json::Value build_collaboration_mode(std::string_view mode, const std::string& model,
                                                   const std::optional<std::string>& effort,
                                                   const std::optional<std::string>& developer_instructions);

// Queues "turn/start" (the deadline, in Unix ms, checked at queuing) and
// waits for its reply; the reply's "turnId" becomes the active turn. Fails
// with DeadlineExceeded or SendFailed with the client error's text.
boost::asio::awaitable<Result<std::optional<std::string>, AgentError>> send_codex_turn(
    std::shared_ptr<rpc::RpcClient> client, json::Value params, std::optional<std::int64_t> deadline_ms);

// "turn/interrupt", bounded by `limit`: a reply is success, an error reply
// SendFailed, and the time-out success with a warning.
boost::asio::awaitable<Result<void, AgentError>> interrupt_codex_turn(std::chrono::milliseconds limit,
                                                                      std::string session_id, std::string thread_id,
                                                                      std::string turn_id,
                                                                      std::shared_ptr<rpc::RpcClient> client);

// A request bounded by `limit`: nothing when the time ran out first (the
// request is then abandoned; a late reply finds no waiter).
boost::asio::awaitable<std::optional<Result<json::Value, RpcRequestError>>> request_within(
    std::shared_ptr<rpc::RpcClient> client, std::string method, json::Value params, std::chrono::milliseconds limit);

}  // namespace qz::agents::codex
