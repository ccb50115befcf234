#pragma once
// CodexAgentSession: the Codex implementation of AgentSession over one
// app-server process, and its start, spawn_codex_app_server.
//
// The start probes the sign-in, starts the CLI held at its start barrier in
// a session of its own (ten steps nicer), records its ownership under
// "codex registration" before it runs, wires the pumps, the notification
// worker and the client (the client sits in its slot before the stdout
// reader starts), then runs "initialize" (id 0), "initialized", the model
// list, "config/read" and the thread setup, each bounded by 15 s. Once the
// child exists every failure ends its tree before it is returned.
//
// Settings (policy, model, effort, tier, plan mode, multi-agent) each sit
// behind their own lock, read by the next turn; no lock is held while a
// request is in flight. Dropping the session ends the process tree.
// Log target quillarbor_lib::agents::codex::spawn.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agents/agent_session.hpp"
#include "agents/agent_spawn_config.hpp"
#include "agents/codex/codex_io_tasks.hpp"
#include "agents/codex/codex_thread.hpp"
#include "agents/codex/codex_thread_state.hpp"
#include "agents/process/owned_child.hpp"
#include "agents/rpc/rpc_client.hpp"
#include "core/sync/guarded.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::codex {

// The started app-server as the session keeps it. The child slot is shared
// with the monitor only: once the session lets go of it, a child that still
// runs is an orphan for the monitor.
struct CodexProcessHandle {
  ChildSlot child;
  std::shared_ptr<const PersistedProcessRecord> registration;
  std::shared_ptr<const ProcessJob> job;
};

struct CodexSessionSettings {
  sync::Guarded<std::optional<std::string>> model;
  sync::Guarded<std::optional<std::string>> reasoning_effort;
  sync::Guarded<CodexServiceTier> service_tier;
  sync::Guarded<bool> plan_mode{false};
  sync::Guarded<bool> native_plan_mode{false};
  sync::Guarded<std::optional<std::string>> default_model;
  // Shared with the detached policy and multi-agent operations.
  std::shared_ptr<sync::Guarded<settings::CodexSessionPolicy>> codex_policy =
      std::make_shared<sync::Guarded<settings::CodexSessionPolicy>>();
  std::shared_ptr<sync::Guarded<bool>> multi_agent = std::make_shared<sync::Guarded<bool>>(false);
};

class CodexAgentSession final : public AgentSession {
 public:
  CodexAgentSession(shell::ApplicationHandle app, boost::asio::any_io_executor executor, std::string session_id,
                    CodexProcessHandle process, std::shared_ptr<rpc::RpcClient> client,
                    std::shared_ptr<CodexThreadState> thread_state);
  ~CodexAgentSession() override;
  CodexAgentSession(const CodexAgentSession&) = delete;
  CodexAgentSession& operator=(const CodexAgentSession&) = delete;

  [[nodiscard]] AgentId agent_id() const override { return AgentId::kCodex; }
  [[nodiscard]] const std::string& session_id() const override { return session_id_; }
  [[nodiscard]] bool is_running() const override;
  AgentTask<> send_prompt(std::string prompt) override;
  AgentTask<> send_tool_result(std::string result, bool is_error) override;
  AgentTask<std::string> send_control_request(ControlRequest request) override;
  AgentTask<> apply_mode(SessionMode mode) override;
  AgentTask<> interrupt() override;
  std::optional<DetachedAgentTask<>> interrupt_detached() override;
  std::optional<DetachedAgentTask<bool>> probe_recovery_occupancy() override;
  AgentTask<> set_effort(std::string effort) override;
  // True when the answer was sent now or had been sent before with the same
  // decision; false when no such request is pending.
  AgentTask<bool> respond_to_approval(std::string request_id, bool approved,
                                      std::optional<json::Value> payload) override;
  AgentTask<> set_codex_policy(settings::CodexSessionPolicy policy) override;
  std::optional<DetachedAgentTask<>> set_codex_policy_detached(settings::CodexSessionPolicy policy) override;
  AgentTask<> set_codex_plan_mode(bool enabled) override;
  AgentTask<> set_codex_multi_agent(bool enabled) override;
  AgentTask<> set_codex_service_tier(std::optional<std::string> tier) override;
  std::optional<DetachedAgentTask<>> set_codex_multi_agent_detached(bool enabled) override;
  AgentTask<std::string> reset_thread() override;
  AgentTask<json::Value> codex_rpc(std::string method, json::Value params) override;
  std::optional<DetachedAgentTask<json::Value>> codex_rpc_detached(std::string method, json::Value params) override;
  AgentTask<> send_prompt_before_deadline(std::string prompt, std::int64_t deadline_unix_ms) override;
  std::optional<Result<DetachedAgentTask<>, AgentError>> begin_send_prompt(
      std::string prompt, std::optional<std::int64_t> deadline_unix_ms) override;
  Result<DetachedAgentTask<>, AgentError> prepare_abort_safe_shutdown() override;
  [[nodiscard]] std::string process_generation() const override;
  boost::asio::awaitable<void> shutdown() override;

  [[nodiscard]] CodexSessionSettings& settings() { return settings_; }
  [[nodiscard]] const std::shared_ptr<CodexThreadState>& thread_state() const { return thread_state_; }
  [[nodiscard]] const std::shared_ptr<rpc::RpcClient>& client() const { return client_; }

 private:
  // The turn's parameters read from the settings now; the returned task
  // sends them and holds nothing of the session.
  Result<DetachedAgentTask<>, AgentError> prepare_turn(std::string prompt, std::optional<std::int64_t> deadline_ms);
  AgentTask<> start_turn(std::string prompt, std::optional<std::int64_t> deadline_ms);
  // Whether the thread's collaboration mode was switched natively.
  boost::asio::awaitable<bool> update_collaboration_mode(bool enabled);

  shell::ApplicationHandle app_;
  boost::asio::any_io_executor executor_;
  std::string session_id_;
  CodexProcessHandle process_;
  std::shared_ptr<rpc::RpcClient> client_;
  std::shared_ptr<CodexThreadState> thread_state_;
  CodexSessionSettings settings_;
};

struct CodexMonitorTimings {
  // Only when the child's pidfd cannot be watched: how often the monitor
  // checks the child instead.
  std::chrono::milliseconds fallback_poll_interval{200};
  std::chrono::milliseconds settle_delay{2000};
};

struct CodexSpawnOptions {
  CodexMonitorTimings monitor_timings{};
  std::chrono::milliseconds step_limit{15'000};
  // The PATH given to the child; the augmented path when absent.
  std::optional<std::string> path_value = std::nullopt;
};

// Starts the app-server for the session. Fails with Unsupported for a
// response-only session (before anything runs), AuthRequired when signed
// out, SpawnFailed or Protocol with the texts of each step.
boost::asio::awaitable<Result<std::unique_ptr<CodexAgentSession>, AgentError>> spawn_codex_app_server(
    shell::ApplicationHandle app, std::string cli_path, AgentSpawnConfig config, CodexSpawnOptions options = {});

// {"cwd"?, "includeLayers"}: "cwd" only when the text is not empty.
[[nodiscard]] json::Value build_config_read_params(const std::optional<std::string>& cwd, bool include_layers);

// "model/list" page by page (at most 100 pages; a repeated cursor ends it),
// bounded by `limit`, emitted as capabilities_discovered; the default model
// id. Never fails: a time-out or failure is a warning and no event.
boost::asio::awaitable<std::optional<std::string>> list_codex_models(std::string session_id,
                                                                     std::shared_ptr<rpc::RpcClient> client,
                                                                     shell::ApplicationHandle app,
                                                                     std::chrono::milliseconds limit);
// One entry as the interface lists it; nothing for a hidden one.
[[nodiscard]] std::optional<json::Value> map_codex_model_entry(const json::Value& entry);

// "OpenAI Codex is not signed in. …" for a signed-out answer, "Could not check
// Codex auth status: …" for a failed probe, nothing when signed in.
[[nodiscard]] std::optional<std::string> codex_login_message(const Result<bool, std::string>& probe);

}  // namespace qz::agents::codex
