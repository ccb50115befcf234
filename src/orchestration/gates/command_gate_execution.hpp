#pragma once
// One approved command gate, executed at most once per approval grant:
//
//   id and step checks -> registration -> project path and snapshot ->
//   effect fence (shared) -> worktree lifecycle lease -> the store
//   authorizes and reserves (or answers the stored result) -> snapshot again
//   -> the helper run (command_gate_run.hpp) -> the lease again -> proof that
//   nothing of the execution survives -> the row completed or failed ->
//   retirement of the registration
//
// The row is reserved before any process exists. Whatever cannot be settled
// exactly (no lease, no proof, no write) leaves the row reserved and the
// registration retained with its failure text, for cancellation and
// recovery to settle; the registration is released the same way when the
// task is dropped.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "orchestration/gates/command_gate_run.hpp"
#include "orchestration/records/command_gate_result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct ExecuteCommandGateRequest {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string gate_id;
  std::string snapshot_sha;
  std::string approval_id;
  std::string project_path;
  std::string command;
  std::uint64_t timeout_ms = 0;
  std::optional<std::string> execution_id;
};

using CommandGateAbsenceProver = std::function<boost::asio::awaitable<Result<void, std::string>>(std::string)>;

// What an execution reaches; each piece can be replaced in tests.
struct CommandGateServices {
  std::shared_ptr<CommandGateRegistry> registry;
  storage::Database* database = nullptr;  // the main database, open until the process ends
  std::function<Result<std::shared_ptr<EffectFence>, std::string>(std::string_view run_id)> effect_fence;
  WorktreeLeaseAcquirer acquire_lease;
  CommandGateAbsenceProver prove_absence;  // prove_command_gate_absence by default
  std::filesystem::path helper_executable;
};

using CommandGateOutcome = std::variant<OrchestrationCommandGateResult, std::string>;

// "{error}; {text}" after an error, the text alone after a result.
[[nodiscard]] std::string append_command_gate_error(CommandGateOutcome outcome, std::string_view text);

// The end of an execution that never reached the settlement: proves the
// absence, then retires; otherwise the outcome becomes an error ("command
// gate registry remains retained: {}", "command gate registry retirement
// failed: {}"), recorded as the gate's first failure.
boost::asio::awaitable<CommandGateOutcome> retire_command_gate_after_proof(CommandGateOutcome outcome,
                                                                          CommandGateRegistration& registration,
                                                                          const CommandGateAbsenceProver& prove);

boost::asio::awaitable<Result<OrchestrationCommandGateResult, std::string>> execute_command_gate(
    const CommandGateServices& services, ExecuteCommandGateRequest request);

}  // namespace qz::orchestration
