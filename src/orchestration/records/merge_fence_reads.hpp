#pragma once
// Two single-row reads of the writer merge fence. A missing row is the
// SQLite layer's "Query returned no rows": the caller decides whether that
// is a failure or an absent proof, and words every failure under its own
// context.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "orchestration/records/row_reads.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

// status of the attempt's merge operation ("intent" or "completed").
Result<std::string, storage::SqlError> read_merge_operation_status(storage::Connection& connection,
                                                                   const AttemptKey& key);

// The durable execution of an approved command grant; the result stays
// undecoded text (NULL while the execution has none).
struct CommandExecutionByApproval {
  std::string status;
  std::optional<std::string> result_json;
};
Result<CommandExecutionByApproval, storage::SqlError> read_command_execution_by_approval(
    storage::Connection& connection, std::string_view approval_id);

}  // namespace qz::orchestration
