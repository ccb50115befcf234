#pragma once
// The durable record of one approved command request, reserved by the
// command-gate authorization and ended here exactly once: completed with the
// gate's result or failed with its reason, each update guarded by the
// reserved status so the first ending stands. The fence re-checks, right
// before the helper process starts, that the run and attempt still admit a
// gate. An execution left reserved by a restart is failed only once its
// process is proven absent.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/store_list_queries.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

Result<void> complete_command_execution(storage::Database& database, std::string_view request_hash,
                                        const json::Value& result, const time::Clock& clock = time::system_clock());
Result<void> record_command_execution_failure(storage::Database& database, std::string_view request_hash,
                                              std::string_view error_message,
                                              const time::Clock& clock = time::system_clock());
// The backend deadline the gate must end by, when a duration budget applies.
Result<std::optional<std::int64_t>> fence_command_gate(storage::Database& database, std::string_view run_id,
                                                       std::string_view step_id, std::int64_t attempt,
                                                       const time::Clock& clock = time::system_clock());
// Oldest first, then by request hash.
Result<std::vector<ReservedCommandExecution>> list_reserved_command_executions(storage::Database& database);
// False when the row was settled meanwhile or the execution id is not that request's.
Result<bool> fail_interrupted_command_execution(storage::Database& database, std::string_view request_hash,
                                                std::string_view execution_id, std::string_view error_message,
                                                const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration
