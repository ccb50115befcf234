/*
 * Sends a board's outbox to the cloud, then pulls its inbox, and checks each against the database.
 * A loop ending proves little: it stops on a pass that moved nothing or at the pass limit, and
 * rows may remain in both cases, so each is followed by a query for one leftover row. The outbox
 * comes first, and nothing is pulled while it still holds rows.
 */
#include "remote/task_share/edits/board_settle.hpp"

#include <utility>

#include "core/app_error.hpp"
#include "remote/store/task_sync_journal.hpp"
#include "remote/task_share/edits/outbox_flush.hpp"
#include "remote/task_share/sync/inbox_sync.hpp"

namespace qz::remote {

boost::asio::awaitable<Result<void, std::string>> settle_shared_board(TaskShareContext context,
                                                                      std::shared_ptr<storage::Database> database,
                                                                      std::string shared_project_id) {
  for (int pass = 1; pass <= kMaxSettlePasses; ++pass) {
    QZ_CO_TRY(TaskShareOutboxFlushResult flushed, co_await append_outbox_batch(context, database, shared_project_id));
    // With 250 sendable operations and 100 accepted a pass, passes accept 100, 100, 50 and 0, and
    // the fourth ends the loop.
    if (flushed.accepted_operations == 0) break;
  }
  auto outbox_left = [database, shared_project_id]() -> Result<bool, std::string> {
    // One row is enough to know the outbox is not empty.
    auto rows = remote::load_pending_outbox_operations(*database, shared_project_id, 1);
    if (!rows) return fail("Failed to read the task-sync outbox after synchronization: " + rows.error().display());
    return !rows->empty();
  };
  QZ_CO_TRY(bool outbox_pending, co_await blocking_step(std::move(outbox_left)));
  if (outbox_pending) {
    co_return fail(std::string("The shared-board outbox did not settle. Check the Cloud connection, then retry."));
  }
  for (int pass = 1; pass <= kMaxSettlePasses; ++pass) {
    QZ_CO_TRY(TaskShareInboxSyncResult pulled, co_await pull_inbox_batch(context, database, shared_project_id));
    if (pulled.downloaded_operations == 0) break;
  }
  auto inbox_left = [database, shared_project_id]() -> Result<bool, std::string> {
    auto rows = remote::load_pending_inbox_operations(*database, shared_project_id, 1);
    if (!rows) return fail("Failed to read the task-sync inbox after synchronization: " + rows.error().display());
    return !rows->empty();
  };
  QZ_CO_TRY(bool inbox_pending, co_await blocking_step(std::move(inbox_left)));
  if (inbox_pending) {
    co_return fail(std::string("The shared-board inbox did not settle. Check the Cloud connection, then retry."));
  }
  co_return Result<void, std::string>{};
}

}  // namespace qz::remote
