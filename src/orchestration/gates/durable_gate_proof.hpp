#pragma once
// The durable state of one command execution, looked up by its execution id:
// what settlement and cancellation consult about a gate they stop. A missing
// row is absent, distinct from a failed read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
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

}  // namespace qz::orchestration
