#pragma once
// Sending a board's queued operations to the cloud's log: at most 100 per
// call, oldest first, each checked again (this board, this device's
// signature, the board's current generation and key epoch) before it is
// sent; the append receipt is checked as a whole (one acceptance per
// operation sent, no repeats, sequences in range, the high water their
// largest) before any row is marked accepted, so a bad receipt leaves every
// row pending. Flushes of one board run one after the other under its lock,
// so two never send the same rows.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "remote/task_share/sharing/board_path_locks.hpp"
#include "remote/task_share/sync/sync_wires.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

struct TaskShareOutboxFlushResult {
  std::string shared_project_id;
  std::uint64_t accepted_operations = 0;
  std::uint64_t high_water = 0;
};

// The receipt against the operation ids sent, in their order: each id's
// server sequence, in that order.
[[nodiscard]] Result<std::vector<std::int64_t>, std::string> check_append_receipt(
    const TaskSyncOperationsAppendedWire& receipt, const std::vector<std::string>& sent_ids);

boost::asio::awaitable<Result<TaskShareOutboxFlushResult, std::string>> flush_task_share_outbox(
    TaskShareContext context, BoardPathLocks& board_locks, std::shared_ptr<storage::Database> database,
    std::string shared_project_id);

// One pass of the same, for a caller that holds the board's lock already.
boost::asio::awaitable<Result<TaskShareOutboxFlushResult, std::string>> append_outbox_batch(
    TaskShareContext context, std::shared_ptr<storage::Database> database, std::string shared_project_id);

}  // namespace qz::remote

namespace qz::json {

template <>
struct RecordTraits<remote::TaskShareOutboxFlushResult> {
  using R = remote::TaskShareOutboxFlushResult;
  static constexpr std::string_view name = "TaskShareOutboxFlushResult";
  static constexpr auto fields =
      std::make_tuple(field("sharedProjectId", &R::shared_project_id),
                      field("acceptedOperations", &R::accepted_operations), field("highWater", &R::high_water));
};

}  // namespace qz::json
