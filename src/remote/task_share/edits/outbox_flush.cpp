/*
 * Sends one page of a board's queued operations to the cloud and stores the server's sequence
 * numbers against the outbox rows. The binding and rows are read first, then the account and
 * device keys, and every row is checked again before a single POST carries them all. The receipt
 * is checked as a whole before any row is marked accepted, so a failure up to that point changes
 * no outbox row here. flush_task_share_outbox takes the board's lock around this work;
 * append_outbox_batch takes none, so its caller has to hold it.
 */
#include "remote/task_share/edits/outbox_flush.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/app_error.hpp"
#include "core/json/json.hpp"
#include "remote/store/task_sync_journal.hpp"
#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/frames.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/share_lists.hpp"
#include "remote/task_share/shared_board_rows.hpp"
#include "remote/task_share/sync/stored_operations.hpp"
#include "remote/task_share/task_share_messages.hpp"

namespace qz::remote {
namespace {

using remote::QueuedTaskSyncOperation;
using storage::SharedTaskBoardBinding;

constexpr std::string_view kQueuedMismatch = "A queued task-sync-v2 operation does not match this shared board.";

// One queued row as it goes out, after the checks a stored row passes again.
Result<TaskSyncV2AppendOperationWire, std::string> prepare_outbox_operation_wire(const QueuedTaskSyncOperation& row,
                                                                                 std::string_view board,
                                                                                 std::string_view device_id,
                                                                                 std::string_view public_key) {
  // The signature check below is given only the stored hash, not the ciphertext. Recomputing the
  // hash here is what ties the signature to the bytes that are sent.
  if (row.shared_project_id != board || row.actor_device_id != device_id ||
      sha256_base64(row.ciphertext) != row.ciphertext_hash) {
    return fail(std::string(kQueuedMismatch));
  }
  QZ_TRY_VOID(parse_task_sync_frame(row.ciphertext, TaskSyncFrameKind::kData));
  QZ_TRY_VOID(decode_key_32(row.ciphertext_hash, "operation ciphertext hash"));
  // A stored signature that does not decode is as unusable as one of the
  // wrong length.
  auto signature = decode_task_sync_base64url(row.signature, "signature");
  // The 64 counts decoded bytes, not base64url characters. The decode result is tested first
  // because size() may only be read from a successful one.
  if (!signature || signature->size() != 64) {
    return fail(std::string("A queued task-sync-v2 operation has an invalid signature."));
  }
  // The header is rebuilt from the stored row, so the signature is verified against the values
  // that go out, using this device's current public key.
  QZ_TRY(TaskSyncV2OperationHeader header, operation_header_from_row(row));
  QZ_TRY_VOID(verify_task_operation_signature(public_key, header, row.ciphertext_hash, row.signature));
  // The fields are filled by position, so their order must follow the struct's declaration;
  // swapping two neighbours of the same type would still compile.
  return TaskSyncV2AppendOperationWire{
      row.operation_id,    row.actor_device_id, row.actor_sequence,  row.membership_generation,
      row.key_epoch,       row.schema_version,  row.operation_class, row.ciphertext,
      row.ciphertext_hash, row.signature,       header.asset_refs};
}

// What the flush reads before it contacts the cloud.
struct PendingOutbox {
  // The generation and key epoch in this binding are what each row is compared with before
  // sending.
  SharedTaskBoardBinding binding;
  std::vector<QueuedTaskSyncOperation> rows;
};

// The binding is judged before the outbox is read, so a missing, invalid or inactive board gives
// an error even when nothing is queued.
Result<PendingOutbox, std::string> read_pending_outbox(storage::Database& database, const std::string& board) {
  QZ_TRY(std::optional<SharedTaskBoardBinding> found, find_shared_task_board_row(database, board));
  if (!found) return fail(std::string(kNoLocalBoardBinding));
  QZ_TRY_VOID(validate_shared_board_row(*found));
  if (found->state != "active") return fail(std::string("This shared board is not active for task synchronization."));
  // At most one page is loaded, and the caller does not loop; rows beyond it wait for a later
  // call.
  auto rows = remote::load_pending_outbox_operations(database, board, remote::kMaxTaskSyncPage);
  if (!rows) return fail("Failed to read the task-sync-v2 outbox: " + rows.error().display());
  return PendingOutbox{std::move(*found), std::move(*rows)};
}

}  // namespace

// Returns the sequences in the order of sent_ids, whatever order the receipt uses. With a and b
// sent, and a receipt of b at 7, a at 6 and high water 7, the result is 6, 7.
Result<std::vector<std::int64_t>, std::string> check_append_receipt(const TaskSyncOperationsAppendedWire& receipt,
                                                                    const std::vector<std::string>& sent_ids) {
  // Equal counts, together with the refusal of unknown and repeated ids below, mean that each sent
  // id was answered exactly once.
  if (receipt.accepted.size() != sent_ids.size() ||
      receipt.accepted.size() > static_cast<std::size_t>(remote::kMaxTaskSyncPage)) {
    return fail(std::string("Quillarbor Cloud returned an incomplete task-sync-v2 append receipt."));
  }
  const std::set<std::string> sent(sent_ids.begin(), sent_ids.end());
  std::map<std::string, std::int64_t> sequences;
  std::uint64_t largest = 0;
  for (const TaskSyncOperationAcceptedWire& accepted : receipt.accepted) {
    QZ_TRY_VOID(require_canonical_uuid(accepted.op_id));
    // Zero is refused too. The upper bound must be tested before the cast below, which then always
    // fits a signed 64-bit integer.
    if (accepted.server_sequence < 1 || accepted.server_sequence > kLargestTaskSyncInteger) {
      return fail(std::string("Task-sync server sequence is outside the uint53 range."));
    }
    // emplace reports false for an id already in the map, so a receipt naming one operation twice
    // fails here.
    if (!sent.contains(accepted.op_id) ||
        !sequences.emplace(accepted.op_id, static_cast<std::int64_t>(accepted.server_sequence)).second) {
      return fail(std::string("Quillarbor Cloud returned an invalid task-sync-v2 append receipt."));
    }
    largest = std::max(largest, accepted.server_sequence);
  }
  // The high water must equal the largest sequence in this receipt, not merely reach it: with 6
  // and 7 accepted, 9 is refused.
  if (receipt.high_water != largest) {
    return fail(std::string("Quillarbor Cloud returned an inconsistent task-sync-v2 append receipt."));
  }
  std::vector<std::int64_t> in_order;
  in_order.reserve(sent_ids.size());
  // The map is sorted by id, so the walk follows sent_ids instead; the recording step pairs the
  // two lists by index.
  for (const std::string& id : sent_ids) {
    const auto found = sequences.find(id);
    if (found == sequences.end()) return fail(std::string("Quillarbor Cloud omitted a task-sync-v2 acceptance."));
    in_order.push_back(found->second);
  }
  return in_order;
}

boost::asio::awaitable<Result<TaskShareOutboxFlushResult, std::string>> flush_task_share_outbox(
    TaskShareContext context, BoardPathLocks& board_locks, std::shared_ptr<storage::Database> database,
    std::string shared_project_id) {
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  const std::shared_ptr<sync::AsyncMutex> board_lock = board_locks.lock_for(shared_project_id);
  // The guard lives in the coroutine frame until the batch has finished, including its network
  // call. A second flush of the same board therefore reads the outbox only after the first has
  // recorded its receipt.
  const sync::AsyncMutex::Guard serialised = co_await board_lock->lock();
  co_return co_await append_outbox_batch(context, std::move(database), std::move(shared_project_id));
}

boost::asio::awaitable<Result<TaskShareOutboxFlushResult, std::string>> append_outbox_batch(
    TaskShareContext context, std::shared_ptr<storage::Database> database, std::string shared_project_id) {
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  // The lambda holds its own shared pointer and id, so it does not depend on this frame's
  // variables.
  auto read = [database, shared_project_id] { return read_pending_outbox(*database, shared_project_id); };
  QZ_CO_TRY(PendingOutbox pending, co_await blocking_step(std::move(read)));
  QZ_CO_TRY(cloud::CloudAccount account, co_await signed_in_account(context));
  auto read_keys = [context,
                    account_id = account.account_id]() -> Result<std::pair<std::string, std::string>, std::string> {
    QZ_TRY(std::string device_id, context.credentials.registered_device_id(account_id));
    QZ_TRY(TaskSyncSigningKey signing, context.credentials.signing_key(account_id));
    return std::pair{std::move(device_id), std::move(signing.public_key)};
  };
  QZ_CO_TRY(auto keys, co_await blocking_step(std::move(read_keys)));
  const auto& [device_id, public_key] = keys;
  // This comes after the account and key lookups, so an empty outbox still fails if either of
  // those does. The zero high water here means nothing was sent, not that the board has no
  // operations.
  if (pending.rows.empty()) co_return TaskShareOutboxFlushResult{shared_project_id, 0, 0};

  TaskSyncV2AppendRequest request{device_id, {}};
  std::vector<std::string> sent_ids;
  for (const QueuedTaskSyncOperation& row : pending.rows) {
    QZ_CO_TRY(TaskSyncV2AppendOperationWire wire,
              prepare_outbox_operation_wire(row, shared_project_id, device_id, public_key));
    // One row from another generation or epoch stops the whole batch before anything is sent: with
    // the binding at epoch 4, a row at epoch 3 blocks its neighbours as well.
    if (wire.generation != pending.binding.membership_generation || wire.key_epoch != pending.binding.key_epoch) {
      co_return fail(std::string(
          "A queued task-sync-v2 operation belongs to a retired board key epoch. It remains durable and requires "
          "rotation recovery."));
    }
    // A repeated id would break the one-to-one match between sent operations and receipt entries.
    if (std::find(sent_ids.begin(), sent_ids.end(), wire.op_id) != sent_ids.end()) {
      co_return fail(std::string("The local task-sync-v2 outbox contains duplicate operation ids."));
    }
    sent_ids.push_back(wire.op_id);
    request.operations.push_back(std::move(wire));
  }
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  QZ_CO_TRY(TaskSyncOperationsAppendedWire receipt,
            co_await task_sync_call<TaskSyncOperationsAppendedWire>(
                call.endpoints, "POST", "/v1/task-shares/" + shared_project_id + "/v2/operations", call.access_token,
                json::encode_text(request)));
  QZ_CO_TRY(std::vector<std::int64_t> sequences, check_append_receipt(receipt, sent_ids));
  // Both lists are copied into the step because sent_ids is still needed for the count returned
  // below.
  auto record = [database, sent_ids, sequences]() -> Result<void, std::string> {
    const std::int64_t now = unix_time_seconds();
    for (std::size_t i = 0; i < sent_ids.size(); ++i) {
      auto accepted = remote::accept_outbox_operation(*database, sent_ids[i], sequences[i], now);
      if (!accepted) return fail("Failed to store the task-sync-v2 append receipt: " + accepted.error().display());
    }
    return {};
  };
  QZ_CO_TRY_VOID(co_await blocking_step(std::move(record)));
  co_return TaskShareOutboxFlushResult{shared_project_id, sent_ids.size(), receipt.high_water};
}

}  // namespace qz::remote
