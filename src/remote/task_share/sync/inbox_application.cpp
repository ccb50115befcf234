/*
 * Turns a board's pending operations into stored tasks, then reports progress to the cloud. The
 * pending rows and the reconstruction state are read first; each row is checked, its signer
 * verified, and its plaintext merged into one in-memory state. That state yields the new canonical
 * bytes, the list of live tasks whose assets are fetched, and the local task rows, which are
 * persisted together. Acknowledgement comes last and works from the stored cursor, so it can also
 * run on its own. Database and key reads go through blocking_step, apart from the awaited
 * requests.
 */
#include "remote/task_share/sync/inbox_application.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "project_tasks/store/project_tasks.hpp"
#include "remote/store/shared_board_projection.hpp"
#include "remote/store/task_sync_journal.hpp"
#include "remote/task_share/assets/asset_downloads.hpp"
#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/crypto/board_frames.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/engine/board_merge.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/decrypted_board_rows.hpp"
#include "remote/task_share/engine/local_board_state.hpp"
#include "remote/task_share/engine/plaintext_acceptance.hpp"
#include "remote/task_share/share_lists.hpp"
#include "remote/task_share/sync/stored_operations.hpp"
#include "remote/task_share/sync/sync_wires.hpp"
#include "remote/task_share/task_share_messages.hpp"

namespace qz::remote {
namespace {

using storage::SharedTaskBoardBinding;
using remote::TaskSyncInboxEntry;
using remote::TaskSyncReconstructionState;

constexpr std::string_view kLogTarget = "task_share";
constexpr std::string_view kDurableOperationMismatch =
    "The durable task-sync-v2 operation does not match this board binding.";

// What the application reads before it touches the network.
struct PendingBoard {
  std::vector<TaskSyncInboxEntry> entries;
  // Empty also when there were no entries, because the state is not read then; test `entries`
  // before treating an empty value as an error.
  std::optional<TaskSyncReconstructionState> state;
};

Result<PendingBoard, std::string> read_pending_board(storage::Database& database, const std::string& board) {
  PendingBoard pending;
  auto entries = remote::load_pending_inbox_operations(database, board, remote::kMaxTaskSyncPage);
  if (!entries) return fail("Failed to read pending task-sync-v2 operations: " + entries.error().display());
  pending.entries = std::move(*entries);
  if (pending.entries.empty()) return pending;
  auto state = remote::load_task_sync_reconstruction(database, board);
  if (!state) return fail("Failed to read task-sync-v2 reconstruction state: " + state.error().display());
  pending.state = std::move(*state);
  return pending;
}

// A row's place in the board's log: not negative and past what is applied.
Result<void, std::string> check_entry_sequence(const TaskSyncInboxEntry& entry, std::int64_t applied_high_water) {
  if (entry.server_sequence < 0) return fail(std::string("The stored task-sync-v2 server sequence is invalid."));
  // The mark passed in is the previous row's sequence, so this catches duplicates and wrong order
  // within a batch as well as rows already applied. With 42 applied, 42 is refused and 43 passes.
  // Sequences must rise but need not be consecutive.
  if (entry.server_sequence <= applied_high_water) {
    return fail(std::string("The task-sync-v2 inbox contains a stale operation."));
  }
  return {};
}

// A row whose envelope reads belongs to this binding, ciphertext included.
Result<void, std::string> check_entry_binding(const TaskSyncInboxEntry& entry, const SharedTaskBoardBinding& binding) {
  const remote::QueuedTaskSyncOperation& op = entry.operation;
  // Generation and epoch must equal the binding's exactly, since the whole batch is opened with
  // the one key loaded for that epoch. The hash is computed again from the stored ciphertext, not
  // taken from the row.
  if (binding.protocol_version != "task-sync-v2" || binding.schema_version != 2 ||
      op.shared_project_id != binding.shared_project_id || op.membership_generation != binding.membership_generation ||
      op.key_epoch != binding.key_epoch || sha256_base64(op.ciphertext) != op.ciphertext_hash) {
    return fail(std::string(kDurableOperationMismatch));
  }
  return {};
}

// Opens and merges one verified row into `state`.
Result<void, std::string> merge_entry(TaskSyncV2BoardState& state, const TaskSyncInboxEntry& entry,
                                      const TaskSyncV2OperationHeader& header, const Key32& epoch_key) {
  // The associated data is rebuilt from the header the signer check returned, so the ciphertext is
  // opened against the same fields that were verified.
  QZ_TRY(std::string associated, operation_associated_data(header));
  QZ_TRY(std::string plaintext,
         open_board_frame(epoch_key, header.project, header.key_epoch, associated, entry.operation.ciphertext,
                          TaskSyncFrameKind::kData));
  // The parser's own error is replaced by one fixed message.
  auto event = parse_operation_plaintext(plaintext, header);
  if (!event) return fail(std::string(kDecryptedOperationBreaksContract));
  // Changes the caller's state in place. On an error the caller must abandon that state, as
  // apply_pending_inbox_operations does by returning.
  QZ_TRY_VOID(apply_operation_to_state(state, *event));
  return {};
}

}  // namespace

void log_settled_rows(std::string_view shared_project_id, const remote::ProjectionOutcome& outcome) {
  if (outcome.dropped_local_edits == 0 && outcome.quarantined_inbox_rows == 0) return;
  QZ_LOG_WARN(kLogTarget, "[task_share] board {} dropped {} unsent local edits and quarantined {} received operations",
              shared_project_id, outcome.dropped_local_edits, outcome.quarantined_inbox_rows);
}

// `call` is held by reference across the awaits, so the caller must keep it alive until this
// completes; the other arguments are owned by the coroutine.
boost::asio::awaitable<Result<void, std::string>> acknowledge_applied_cursor(
    std::shared_ptr<storage::Database> database, const CloudCall& call, std::string shared_project_id,
    std::string device_id) {
  auto read = [database, shared_project_id]() -> Result<remote::TaskSyncCursor, std::string> {
    auto cursor = remote::load_task_sync_cursor(*database, shared_project_id);
    if (!cursor) return fail("Failed to read the task-sync cursor: " + cursor.error().display());
    return std::move(*cursor);
  };
  QZ_CO_TRY(remote::TaskSyncCursor cursor, co_await blocking_step(std::move(read)));
  // With 40 acknowledged and 42 applied, 42 is sent; with both at 42 this is a success without a
  // request.
  if (cursor.acknowledged_high_water >= cursor.applied_high_water) co_return Result<void, std::string>{};
  if (cursor.applied_high_water < 0) co_return fail(std::string("The local task-sync applied cursor is invalid."));
  const TaskSyncCursorAckRequestWire body{cursor.applied_high_water, cursor.applied_high_water};
  QZ_CO_TRY(TaskSyncCursorAcknowledgedWire reply,
            co_await task_sync_call<TaskSyncCursorAcknowledgedWire>(
                call.endpoints, "PUT", "/v1/task-shares/" + shared_project_id + "/cursors/" + device_id,
                call.access_token, json::encode_text(body)));
  if (!reply.ok) co_return fail(std::string("Quillarbor Cloud rejected the task-sync cursor acknowledgement."));
  // Stored only after the cloud's confirmation, so a failure before this point leaves the old mark
  // and the next call sends again. The value recorded is the one that was sent, not a fresh read
  // that might have moved on.
  auto record = [database, shared_project_id, mark = cursor.applied_high_water]() -> Result<void, std::string> {
    auto stored = remote::acknowledge_task_sync_cursor(*database, shared_project_id, mark, unix_time_seconds());
    if (!stored) return fail("Failed to store the task-sync acknowledgement: " + stored.error().display());
    return {};
  };
  co_return co_await blocking_step(std::move(record));
}

boost::asio::awaitable<Result<std::optional<SharedTaskBoardBinding>, std::string>> apply_pending_inbox_operations(
    TaskShareContext context, std::shared_ptr<storage::Database> database, const CloudCall& call,
    SharedTaskBoardBinding binding, std::string account_id, std::string device_id) {
  using Outcome = Result<std::optional<SharedTaskBoardBinding>, std::string>;
  auto read = [database, board = binding.shared_project_id] { return read_pending_board(*database, board); };
  QZ_CO_TRY(PendingBoard pending, co_await blocking_step(std::move(read)));
  // Returns before the acknowledgement too, so a mark left unacknowledged by an earlier pass needs
  // a separate call to acknowledge_applied_cursor.
  if (pending.entries.empty()) co_return Outcome{std::nullopt};
  if (!pending.state) {
    co_return fail(std::string("This shared board has no authenticated task-sync-v2 reconstruction state."));
  }
  const TaskSyncReconstructionState& stored = *pending.state;
  // The state must stand exactly where the binding does, or new operations would be merged onto
  // the wrong base. A state at 40 with a binding at 42 is refused.
  if (stored.membership_generation != binding.membership_generation || stored.key_epoch != binding.key_epoch ||
      stored.high_water != binding.last_server_sequence) {
    co_return fail(std::string(kReconstructionMismatch));
  }
  auto load_key = [context, account_id, board = binding.shared_project_id, epoch = binding.key_epoch] {
    return context.credentials.load_board_epoch_key(account_id, board, static_cast<std::uint64_t>(epoch));
  };
  QZ_CO_TRY(Key32 epoch_key, co_await blocking_step(std::move(load_key)));
  QZ_CO_TRY(TaskSyncV2BoardState state,
            load_reconstruction_state({stored.shared_project_id, stored.canonical_state, stored.high_water,
                                       stored.membership_generation, stored.key_epoch}));

  std::int64_t applied_high_water = stored.high_water;
  // A row that fails here stays pending and fails the same way on the next
  // pass: nothing of the batch is written, and no row is skipped, so the
  // board never applies a later operation without an earlier one.
  for (const TaskSyncInboxEntry& entry : pending.entries) {
    QZ_CO_TRY_VOID(check_entry_sequence(entry, applied_high_water));
    // Only the success of parsing matters here; the header used for merging comes from the signer
    // check below. A malformed row thus fails before any comparison or signer lookup.
    QZ_CO_TRY_VOID(operation_header_from_row(entry.operation));
    QZ_CO_TRY_VOID(check_entry_binding(entry, binding));
    QZ_CO_TRY(TaskSyncV2OperationHeader header,
              co_await verify_operation_signer(call, database, entry.operation, kOperationSignerNotCurrent));
    QZ_CO_TRY_VOID(merge_entry(state, entry, header, epoch_key));
    // Moves only after the merge succeeded. Starting at 42, rows 43 and 45 leave the mark at 45.
    applied_high_water = entry.server_sequence;
  }

  // The cast of the mark is sound because the batch is not empty and check_entry_sequence refused
  // negative sequences.
  const TaskSyncV2Snapshot snapshot = snapshot_of_state(
      binding.shared_project_id, static_cast<std::uint64_t>(applied_high_water),
      static_cast<std::uint64_t>(binding.membership_generation), static_cast<std::uint64_t>(binding.key_epoch), state);
  QZ_CO_TRY(std::string canonical, canonical_state_bytes(snapshot));
  const std::int64_t now = unix_time_seconds();
  // `binding` is this coroutine's own copy, so the caller sees the new mark only through the
  // returned value, after the write succeeded.
  binding.last_server_sequence = applied_high_water;
  binding.updated_at = now;
  const TaskSyncReconstructionState next{binding.shared_project_id,     std::move(canonical), applied_high_water,
                                         binding.membership_generation, binding.key_epoch,    now};
  // The files and images of every live task come from the board as it now
  // stands, so a copy lost or changed on this device is made whole again.
  std::vector<TaskSyncV2Projection> live;
  // Tasks are copied, not moved, because the full state, tombstones included, is still needed to
  // rebuild the rows.
  for (const auto& [id, entry] : state) {
    if (!entry.task.tombstone) live.push_back(entry.task);
  }
  const AssetDownloadTarget target{binding.shared_project_id, binding.membership_generation, binding.key_epoch,
                                   device_id, context.asset_root};
  // Runs before the write, so a failed download leaves the batch pending and no transaction waits
  // on the network.
  QZ_CO_TRY(auto downloaded, co_await fetch_shared_task_assets(call, target, epoch_key, std::move(live)));

  // `mutable` lets the step move its captures out, so it can run only once.
  auto persist = [database, binding, state = std::move(state), next, now,
                  downloaded = std::move(downloaded)]() mutable -> Result<void, std::string> {
    QZ_TRY(LocalTaskMediaMap media, read_shared_task_media(*database, binding.board_path));
    // Fetched lists replace the local images and attachments of their task; tasks without a
    // fetched entry keep the media just read.
    for (auto& [id, fetched] : downloaded) {
      media[id].images = std::move(fetched.images);
      media[id].attachments = std::move(fetched.attachments);
    }
    QZ_TRY(std::vector<project_tasks::ProjectTask> rows, rebuild_local_board_tasks(state, binding.board_path, media));
    // State, binding and cursor all carry the same mark and time, which is what the comparison at
    // the start of the next pass relies on.
    auto written =
        remote::persist_inbox_application(*database, binding, std::move(rows), next, {next.high_water, now});
    if (!written) return fail("Failed to atomically apply task-sync-v2 operations: " + written.error().display());
    log_settled_rows(binding.shared_project_id, *written);
    // Handed over only after the write succeeded, so the remembered state is never ahead of the
    // database. `state` is moved here, after the rows were built from it.
    remember_reconstruction_state(
        {next.shared_project_id, next.canonical_state, next.high_water, next.membership_generation, next.key_epoch},
        std::move(state));
    return {};
  };
  QZ_CO_TRY_VOID(co_await blocking_step(std::move(persist)));
  // Follows the write, so the cloud is told only of a stored mark. An error here is returned to
  // the caller but undoes nothing already applied.
  QZ_CO_TRY_VOID(co_await acknowledge_applied_cursor(database, call, binding.shared_project_id, device_id));
  co_return Outcome{std::move(binding)};
}

}  // namespace qz::remote
