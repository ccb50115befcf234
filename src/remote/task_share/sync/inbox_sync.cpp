/*
 * Pulls one page of a shared board's operation log and turns it into journaled inbox rows.
 * read_local_inbox picks the sequence to pull after, pull_path puts it in the request, and
 * check_page_bounds, verify_queued_operation and verify_operation_signer judge the reply while
 * none of its operations is stored yet. journal_page then writes the operations together with the
 * new high water, and apply_pending_inbox_operations runs on the inbox. The binding read at the
 * start serves the request, the checks and the apply step alike.
 */
#include "remote/task_share/sync/inbox_sync.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "remote/store/task_sync_journal.hpp"
#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/share_lists.hpp"
#include "remote/task_share/shared_board_rows.hpp"
#include "remote/task_share/sync/inbox_application.hpp"
#include "remote/task_share/sync/stored_operations.hpp"
#include "remote/task_share/sync/sync_wires.hpp"
#include "remote/task_share/task_share_messages.hpp"

namespace qz::remote {
namespace {

using storage::SharedTaskBoardBinding;

// The board's local side as the pull starts.
struct LocalInbox {
  SharedTaskBoardBinding binding;
  // Server sequence the page must start above; not negative once read_local_inbox returns.
  std::int64_t after = 0;
};

Result<LocalInbox, std::string> read_local_inbox(storage::Database& database, const std::string& board) {
  QZ_TRY(std::optional<SharedTaskBoardBinding> found, find_shared_task_board_row(database, board));
  if (!found) return fail(std::string(kNoLocalBoardBinding));
  QZ_TRY_VOID(validate_shared_board_row(*found));
  if (found->state != "active") return fail(std::string("This shared board is not active for task synchronization."));
  auto cursor = remote::load_task_sync_cursor(database, board);
  if (!cursor) return fail("Failed to read the task-sync-v2 cursor: " + cursor.error().display());
  // A negative value would turn into a huge one when check_page_bounds casts it to unsigned.
  if (cursor->downloaded_high_water < 0) return fail(std::string("The local task-sync-v2 cursor is invalid."));
  auto state = remote::load_task_sync_reconstruction(database, board);
  if (!state) return fail("Failed to read task-sync-v2 reconstruction state: " + state.error().display());
  // The row is moved out of `found` here, so the comparison below reads local.binding.
  LocalInbox local{std::move(*found), cursor->downloaded_high_water};
  // With a state present, the larger mark wins. Cursor 0 and state 120 pull after 120; cursor 150
  // and state 120 pull after 150, since operations up to 150 are journaled and only their
  // application is outstanding.
  if (*state) {
    const remote::TaskSyncReconstructionState& stored = **state;
    if (stored.membership_generation != local.binding.membership_generation ||
        stored.key_epoch != local.binding.key_epoch || stored.high_water != local.binding.last_server_sequence) {
      return fail(std::string(kReconstructionMismatch));
    }
    // A bootstrap or a creation installs a state without downloading the
    // operations it includes.
    local.after = std::max(local.after, stored.high_water);
  }
  return local;
}

// Generation and epoch come from the same binding that verify_queued_operation later compares each
// returned operation with.
std::string pull_path(const SharedTaskBoardBinding& binding, std::string_view device_id, std::int64_t after) {
  return "/v1/task-shares/" + binding.shared_project_id + "/v2/operations?device_id=" + std::string(device_id) +
         "&membership_generation=" + std::to_string(binding.membership_generation) +
         "&key_epoch=" + std::to_string(binding.key_epoch) + "&after=" + std::to_string(after);
}

Result<void, std::string> check_page_bounds(const TaskSyncV2OperationsWire& page, std::int64_t after) {
  // Bounding the mark first lets pull_inbox_batch cast it to a signed integer later.
  if (page.high_water > kLargestTaskSyncInteger) {
    return fail(std::string("Quillarbor Cloud returned an invalid task-sync-v2 high-water mark."));
  }
  // A mark equal to `after` passes, as an empty page has it: after 40, a mark of 40 is accepted
  // and 39 refused.
  if (page.operations.size() > static_cast<std::size_t>(remote::kMaxTaskSyncPage) ||
      page.high_water < static_cast<std::uint64_t>(after)) {
    return fail(std::string("Quillarbor Cloud returned an invalid task-sync-v2 pull response."));
  }
  return {};
}

// Runs for an empty page too, with no entries but still with the high water. The two failure
// messages tell a cursor write that failed from an operation that could not be stored.
Result<void, std::string> journal_page(storage::Database& database, const std::string& board,
                                       const std::vector<AcceptedStoredOperation>& page, std::int64_t high_water) {
  std::vector<remote::TaskSyncInboxEntry> entries;
  entries.reserve(page.size());
  for (const AcceptedStoredOperation& accepted : page)
    entries.push_back({accepted.server_sequence, accepted.operation});
  auto journaled = remote::journal_inbox_page(database, board, entries, high_water, unix_time_seconds());
  if (journaled) return {};
  if (journaled.error().at_cursor) return fail(record_v2_cursor_failed_message(journaled.error().error));
  return fail("Failed to journal a verified task-sync-v2 operation: " + journaled.error().error.display());
}

}  // namespace

boost::asio::awaitable<Result<TaskShareInboxSyncResult, std::string>> sync_task_share_inbox(
    TaskShareContext context, BoardPathLocks& board_locks, std::shared_ptr<storage::Database> database,
    std::string shared_project_id) {
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  // Declared before the guard, so the mutex outlives it when the coroutine's locals are destroyed
  // in reverse order.
  const std::shared_ptr<sync::AsyncMutex> board_lock = board_locks.lock_for(shared_project_id);
  // Held across every suspension of the pull, until this coroutine ends.
  const sync::AsyncMutex::Guard serialised = co_await board_lock->lock();
  co_return co_await pull_inbox_batch(context, std::move(database), std::move(shared_project_id));
}

// Takes no lock itself; without the board's lock held by the caller, two passes could read the
// same cursor and pull the same page.
boost::asio::awaitable<Result<TaskShareInboxSyncResult, std::string>> pull_inbox_batch(
    TaskShareContext context, std::shared_ptr<storage::Database> database, std::string shared_project_id) {
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  // The lambda holds its own share of the database and a copy of the id, so both live as long as
  // the blocking step does.
  auto read = [database, shared_project_id] { return read_local_inbox(*database, shared_project_id); };
  QZ_CO_TRY(LocalInbox local, co_await blocking_step(std::move(read)));
  QZ_CO_TRY(cloud::CloudAccount account, co_await signed_in_account(context));
  auto read_device = [context, account_id = account.account_id] {
    return context.credentials.registered_device_id(account_id);
  };
  QZ_CO_TRY(std::string device_id, co_await blocking_step(std::move(read_device)));
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  QZ_CO_TRY_VOID(co_await acknowledge_applied_cursor(database, call, shared_project_id, device_id));

  QZ_CO_TRY(TaskSyncV2OperationsWire page,
            co_await task_sync_call<TaskSyncV2OperationsWire>(
                call.endpoints, "GET", pull_path(local.binding, device_id, local.after), call.access_token));
  QZ_CO_TRY_VOID(check_page_bounds(page, local.after));
  std::vector<AcceptedStoredOperation> verified;
  verified.reserve(page.operations.size());
  // Starting from `after` holds the first operation to the same rule as the later ones.
  std::int64_t last_sequence = local.after;
  for (const StoredTaskSyncV2OperationWire& wire : page.operations) {
    QZ_CO_TRY(AcceptedStoredOperation accepted, verify_queued_operation(wire, shared_project_id, local.binding));
    // Sequences must rise strictly, but gaps are allowed: after 40, the run 41, 43 passes, while
    // 41, 41 or a first 40 is refused.
    if (accepted.server_sequence <= last_sequence) {
      co_return fail(std::string("Quillarbor Cloud returned unordered task-sync-v2 operations."));
    }
    // One failing signer ends the pull before journal_page, so the operations verified earlier in
    // the page are not journaled either.
    QZ_CO_TRY_VOID(co_await verify_operation_signer(call, database, accepted.operation, kOperationSignerNotCurrent));
    last_sequence = accepted.server_sequence;
    verified.push_back(std::move(accepted));
  }
  // The mark must be the last sequence received, or `after` for an empty page. With 41 and 43
  // received, a mark of 45 is refused; journaling it would move the cursor past operations this
  // device has not seen.
  if (page.high_water != static_cast<std::uint64_t>(last_sequence)) {
    co_return fail(std::string("Quillarbor Cloud returned an inconsistent task-sync-v2 high-water mark."));
  }
  const auto high_water = static_cast<std::int64_t>(page.high_water);
  auto journal = [database, shared_project_id, verified = std::move(verified), high_water] {
    return journal_page(*database, shared_project_id, verified, high_water);
  };
  QZ_CO_TRY_VOID(co_await blocking_step(std::move(journal)));

  QZ_CO_TRY(
      std::optional<SharedTaskBoardBinding> applied,
      co_await apply_pending_inbox_operations(context, database, call, local.binding, account.account_id, device_id));
  // Without a binding from the apply step, the journaled mark is reported instead.
  const std::int64_t reached = applied ? applied->last_server_sequence : high_water;
  // The count is of operations pulled in this page, not of those applied.
  co_return TaskShareInboxSyncResult{shared_project_id, static_cast<std::uint64_t>(reached),
                                     static_cast<std::uint64_t>(page.operations.size())};
}

}  // namespace qz::remote
