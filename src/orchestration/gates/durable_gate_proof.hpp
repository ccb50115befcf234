#pragma once
// The durable state of one command execution, looked up by its execution id:
// what settlement and cancellation consult about a gate they stop. A missing
// row is absent, distinct from a failed read. Before a retained gate leaves
// the registry, its row must belong to the gate's owner and be terminal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "orchestration/gates/command_gate_control.hpp"
#include "orchestration/records/row_reads.hpp"

namespace qz::storage {
class Connection;
class Database;
}  // namespace qz::storage

namespace qz::orchestration {

struct DurableCommandExecution {
  std::string request_hash;
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string status;  // reserved, completed or failed
  std::optional<std::string> result_json;
  std::optional<std::string> error_message;
  std::optional<std::int64_t> completed_at;
};

// Inside the caller's lock. A column of another SQL type fails the read.
RowLookup<DurableCommandExecution> read_command_execution_by_id(storage::Connection& connection,
                                                                std::string_view execution_id);

// Under the database lock: "Command gate durable proof database is
// unavailable" when it is poisoned, "Cannot read exact durable command gate
// proof: {}" when the read fails.
Result<std::optional<DurableCommandExecution>, std::string> read_durable_command_gate_proof(
    storage::Database& database, std::string_view execution_id);

// "A durable command execution cannot be retired by an ownerless registry
// handle"; "Durable command execution owner {run}/{step}/{attempt} does not
// match retained registry owner {run}/{step}/{attempt}".
Result<void, std::string> check_durable_command_owner(const std::optional<CommandGateOwner>& owner,
                                                      const DurableCommandExecution& row);

// Completed with a result that decodes, or failed with a non-blank error;
// each other state names what is missing.
Result<void, std::string> check_durable_command_terminal(const DurableCommandExecution& row);

// Run once the gate's processes are proven absent: no row proves nothing is
// owed; a row of the owner still reserved is failed as interrupted, then read
// again and held to both checks.
Result<void, std::string> prove_durable_command_terminal(storage::Database& database, std::string_view execution_id,
                                                         const std::optional<CommandGateOwner>& owner);

}  // namespace qz::orchestration
