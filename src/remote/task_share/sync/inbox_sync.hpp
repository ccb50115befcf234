#pragma once
// Bringing one shared board up to date from the cloud's operation log: what
// was applied is acknowledged first, then one page (at most 100) after this
// device's high-water mark is pulled and checked as a whole and operation by
// operation (envelope, binding, signer, signature) before anything is
// stored; the verified page is journaled into the inbox, the cursor moves to
// the page's high water, and the pending inbox is applied. One call pulls
// one page. Calls for one board run one after the other under its lock.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "remote/task_share/sharing/board_path_locks.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

struct TaskShareInboxSyncResult {
  std::string shared_project_id;
  std::uint64_t downloaded_high_water = 0;
  std::uint64_t downloaded_operations = 0;
};

boost::asio::awaitable<Result<TaskShareInboxSyncResult, std::string>> sync_task_share_inbox(
    TaskShareContext context, BoardPathLocks& board_locks, std::shared_ptr<storage::Database> database,
    std::string shared_project_id);

}  // namespace qz::remote

namespace qz::json {

template <>
struct RecordTraits<remote::TaskShareInboxSyncResult> {
  using R = remote::TaskShareInboxSyncResult;
  static constexpr std::string_view name = "TaskShareInboxSyncResult";
  static constexpr auto fields = std::make_tuple(field("sharedProjectId", &R::shared_project_id),
                                                 field("downloadedHighWater", &R::downloaded_high_water),
                                                 field("downloadedOperations", &R::downloaded_operations));
};

}  // namespace qz::json
