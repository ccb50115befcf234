#pragma once
// ClaudeAgentSession: the Claude Code implementation of AgentSession, and
// its start, spawn_claude_process.
//
// The start decides whether an orchestration run owns the session
// (managed), checks that mode's preconditions, writes the hook scripts (only
// with an approval port; without one the CLI runs without
// --dangerously-skip-permissions and without hooks, so it asks before every
// tool instead of running it unasked) or prepares the managed home, builds
// the command line and environment, starts the child held at its start
// barrier, records its ownership, releases it, and wires the per-process
// tasks: stdin writer, stderr reader, stream parser (through the policy
// attestation for a managed session), message router and exit monitor.
// After the child exists every failure ends it before it is reported.
//
// Every stdin operation only queues a line; nothing waits for the CLI's
// answer. A shutdown that proved the tree gone waits (up to two seconds) for
// the output task to route what the CLI wrote last. Dropping the session without shutdown() runs a safety net that
// never blocks: it kills the child (the exit monitor then reports its end),
// or hands the clean-up to a runtime task when the child lock is busy.
// Log target quillarbor_lib::agents::claude_code::process.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agents/agent_session.hpp"
#include "agents/agent_spawn_config.hpp"
#include "agents/claude_code/claude_stdin.hpp"
#include "agents/claude_code/process/claude_io_tasks.hpp"
#include "agents/claude_code/process/managed_home.hpp"
#include "agents/process/owned_child.hpp"
#include "core/sync/one_shot_channel.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::claude_code {

// What a started process hands its session object.
struct ClaudeProcessParts {
  shell::ApplicationHandle app;
  boost::asio::any_io_executor executor;
  std::string session_id;
  StdinLineSender stdin_lines;
  ChildSlot child;
  std::shared_ptr<const PersistedProcessRecord> registration;
  std::shared_ptr<const ProcessJob> job;
  std::optional<ManagedHome> managed_home;
  // Revoked when the session goes, unless a newer start replaced it.
  std::optional<std::string> approval_token;
  // Held while the session lives; the exit monitor watches it.
  std::shared_ptr<const void> presence;
  // Closed once the output task has routed the CLI's last line (null when no
  // task was started).
  std::shared_ptr<sync::OneShotState<bool>> output_ended = nullptr;
};

class ClaudeAgentSession final : public AgentSession {
 public:
  explicit ClaudeAgentSession(ClaudeProcessParts parts);
  ~ClaudeAgentSession() override;
  ClaudeAgentSession(const ClaudeAgentSession&) = delete;
  ClaudeAgentSession& operator=(const ClaudeAgentSession&) = delete;

  [[nodiscard]] AgentId agent_id() const override { return AgentId::kClaudeCode; }
  [[nodiscard]] const std::string& session_id() const override { return parts_.session_id; }
  [[nodiscard]] bool is_running() const override;
  AgentTask<> send_prompt(std::string prompt) override;
  AgentTask<> send_tool_result(std::string result, bool is_error) override;
  AgentTask<std::string> send_control_request(ControlRequest request) override;
  AgentTask<std::string> send_control_request_with_id(ControlRequest request, std::string request_id) override;
  AgentTask<> apply_mode(SessionMode mode) override;
  AgentTask<> interrupt() override;
  AgentTask<> send_prompt_before_deadline(std::string prompt, std::int64_t deadline_unix_ms) override;
  std::optional<Result<DetachedAgentTask<>, AgentError>> begin_send_prompt(
      std::string prompt, std::optional<std::int64_t> deadline_unix_ms) override;
  Result<DetachedAgentTask<>, AgentError> prepare_abort_safe_shutdown() override;
  [[nodiscard]] std::string process_generation() const override;
  boost::asio::awaitable<void> shutdown() override;

  [[nodiscard]] const ClaudeProcessParts& parts() const { return parts_; }

 private:
  [[nodiscard]] ClaudeProcessHandle handle() const { return {parts_.session_id, parts_.stdin_lines}; }
  void run_drop_safety_net();

  ClaudeProcessParts parts_;
};

// Runs the clean-up of the process tree under `label` and waits for it; true
// when the tree was proven gone.
boost::asio::awaitable<bool> reap_claude_process(const ClaudeProcessParts& parts, std::string label);

// The timings and seams of a start; tests shorten the waits.
struct ClaudeSpawnOptions {
  ExitMonitorTimings monitor_timings{};
  // The PATH given to the child; the augmented path when absent.
  std::optional<std::string> path_value = std::nullopt;
  // The program the title hook execs; this executable when absent.
  std::optional<std::filesystem::path> title_helper = std::nullopt;
};

// Starts the CLI at `binary_path` for the session. Fails with the spawn
// failed AgentError ("Spawn failed: ...").
boost::asio::awaitable<Result<std::unique_ptr<ClaudeAgentSession>, AgentError>> spawn_claude_process(
    shell::ApplicationHandle app, std::string binary_path, std::optional<std::uint16_t> approval_port,
    AgentSpawnConfig config, ClaudeSpawnOptions options = {});

}  // namespace qz::agents::claude_code
