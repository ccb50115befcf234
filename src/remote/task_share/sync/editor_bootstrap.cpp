/*
 * Joins a shared board as an editor, from the cloud's membership list to an installed local board.
 * open_editor_key confirms the membership and opens the epoch key sent to this device;
 * install_editor_bootstrap fetches the snapshot and the operations after it, and proves, decrypts
 * and stores them. EditorBootstrapContext carries the ids, key, generation and epoch from the
 * first phase to the second, where the snapshot and its creator are held to those values.
 * bootstrap_task_share_editor runs both phases under the board's lock.
 */
#include "remote/task_share/sync/editor_bootstrap.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "remote/store/device_key_pins.hpp"
#include "remote/store/shared_board_projection.hpp"
#include "remote/store/task_sync_journal.hpp"
#include "remote/task_share/assets/asset_downloads.hpp"
#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/board_frames.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/crypto/key_envelope.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/decrypted_board_rows.hpp"
#include "remote/task_share/engine/plaintext_acceptance.hpp"
#include "remote/task_share/engine/signed_headers.hpp"
#include "remote/task_share/membership/board_requests.hpp"
#include "remote/task_share/membership/cloud_record_checks.hpp"
#include "remote/task_share/share_lists.hpp"
#include "remote/task_share/shared_board_rows.hpp"
#include "remote/task_share/sharing/initial_board_tasks.hpp"
#include "remote/task_share/sync/inbox_application.hpp"
#include "remote/task_share/sync/stored_operations.hpp"
#include "remote/task_share/sync/sync_wires.hpp"
#include "remote/task_share/task_share_messages.hpp"

namespace qz::remote {
namespace {

using storage::SharedTaskBoardBinding;

constexpr std::string_view kNotApproved = "This task board is not yet approved for encrypted editor bootstrap.";
constexpr std::string_view kCannotReactivate = "This task board cannot be reactivated from its local membership state.";
constexpr std::string_view kInvalidEnvelope = "Quillarbor Cloud returned an invalid task-board key envelope.";
constexpr std::string_view kInvalidSnapshot = "Quillarbor Cloud returned an invalid task-sync-v2 bootstrap snapshot.";
constexpr std::string_view kInconsistentCursor =
    "Quillarbor Cloud returned an inconsistent task-sync-v2 bootstrap cursor.";

Result<void, std::string> refused(std::string_view text) { return fail(std::string(text)); }

// What the key phase established.
struct EditorBootstrapContext {
  // Kept for its creation time, which editor_binding carries over when the board is joined again.
  std::optional<SharedTaskBoardBinding> existing;
  std::string shared_project_id;
  std::string account_id;
  std::string device_id;
  TaskShareMembershipWire membership;
  Key32 epoch_key;
  // Taken from this device's own binding record, not from the membership list; the key epoch is
  // the envelope reply's, already matched with that record.
  std::uint64_t membership_generation = 0;
  std::uint64_t key_epoch = 0;
};

// The first entry with this board id decides: an owner or inactive entry is refused at once, and
// the search does not go on to look for a better one.
Result<TaskShareMembershipWire, std::string> editor_membership(const TaskSharesWire& listed,
                                                                    std::string_view shared_project_id) {
  for (const TaskShareMembershipWire& wire : listed.memberships) {
    if (wire.shared_project_id != shared_project_id) continue;
    if (wire.role != "editor" || wire.state != "active") return fail(std::string(kNotApproved));
    // Taken as listed: what the binding keeps of it is judged by the
    // binding's own check, so a title is stored as the owner wrote it.
    return wire;
  }
  return fail(std::string("Quillarbor Cloud did not return this task-board membership."));
}

// No row means a first join and passes. An editor row passes in states other than revoked and
// left, so running the bootstrap again over an active board is allowed; a board this device owns
// is refused.
Result<void, std::string> require_reactivatable(const std::optional<SharedTaskBoardBinding>& existing) {
  if (existing && (existing->role != "editor" || existing->state == "revoked" || existing->state == "left")) {
    return refused(kCannotReactivate);
  }
  return {};
}

// The envelope's own consistency before any key work (A12 to A16).
Result<StoredTaskSyncKeyEnvelopeWire, std::string> check_envelope_reply(const TaskSyncKeyEnvelopeResponseWire& reply,
                                                                        const ParticipantDeviceBinding& own,
                                                                        std::string_view device_id) {
  QZ_TRY_VOID(require_safe_integer(reply.key_epoch, "key epoch"));
  // The envelope must be for the epoch this device is bound to now: with a binding at epoch 3, a
  // reply at epoch 2 or 4 stops here.
  if (reply.key_epoch != own.key_epoch) {
    return fail(std::string("This editor device does not have a current task-board membership binding."));
  }
  if (!reply.envelope) return fail(std::string(kNoKeyEnvelopeForDevice));
  const StoredTaskSyncKeyEnvelopeWire& envelope = *reply.envelope;
  if (envelope.key_epoch != reply.key_epoch || trim_white_space(envelope.created_at).empty() ||
      envelope.sender_device_id == device_id) {
    return fail(std::string(kInvalidEnvelope));
  }
  QZ_TRY_VOID(require_canonical_uuid(envelope.sender_device_id));
  // Decoding serves as a check of form, 32 bytes as a SHA-256 digest has; the decoded value is
  // dropped and the text itself is compared below.
  QZ_TRY_VOID(decode_key_32(envelope.ciphertext_hash, "envelope ciphertext hash"));
  if (sha256_base64(envelope.envelope_ciphertext) != envelope.ciphertext_hash) {
    return fail(std::string("The task-board key envelope ciphertext hash is invalid."));
  }
  return envelope;
}

// Each step rests on the one before. The membership decides whether to go on, the device's own
// binding gives the epoch the envelope is compared with, and the envelope names the sender whose
// public keys are needed to open it. The database is only read, and the wrapping secret is fetched
// inside the blocking step, so it is not kept in the coroutine.
boost::asio::awaitable<Result<EditorBootstrapContext, std::string>> open_editor_key(
    TaskShareContext context, std::shared_ptr<storage::Database> database, const CloudCall& call,
    std::string shared_project_id, std::string account_id, std::string device_id) {
  QZ_CO_TRY(TaskSharesWire listed,
            co_await task_sync_call<TaskSharesWire>(call.endpoints, "GET", "/v1/task-shares", call.access_token));
  QZ_CO_TRY(TaskShareMembershipWire membership, editor_membership(listed, shared_project_id));
  auto find = [database, shared_project_id] { return find_shared_task_board_row(*database, shared_project_id); };
  QZ_CO_TRY(std::optional<SharedTaskBoardBinding> existing, co_await blocking_step(std::move(find)));
  QZ_CO_TRY_VOID(require_reactivatable(existing));
  QZ_CO_TRY(ParticipantDeviceBinding own, co_await fetch_participant_device(call, shared_project_id, device_id));
  QZ_CO_TRY(TaskSyncKeyEnvelopeResponseWire reply,
            co_await task_sync_call<TaskSyncKeyEnvelopeResponseWire>(
                call.endpoints, "GET", "/v1/task-shares/" + shared_project_id + "/key-envelope?device_id=" + device_id,
                call.access_token));
  QZ_CO_TRY(StoredTaskSyncKeyEnvelopeWire envelope, check_envelope_reply(reply, own, device_id));
  QZ_CO_TRY(ParticipantDeviceBinding sender,
            co_await fetch_participant_device(call, shared_project_id, envelope.sender_device_id));
  if (sender.key_epoch != reply.key_epoch) {
    co_return fail(std::string("The key-envelope sender does not have a current task-board binding."));
  }
  const KeyEnvelopeHeader header{shared_project_id, device_id, envelope.sender_device_id, reply.key_epoch, 1};
  auto open = [context, account_id, header, sender, envelope]() -> Result<Key32, std::string> {
    QZ_TRY(Key32 wrapping, context.credentials.wrapping_secret(account_id));
    return open_epoch_key_envelope(wrapping, {sender.wrapping_public_key, sender.signing_public_key}, header,
                                   {envelope.envelope_ciphertext, envelope.ciphertext_hash, envelope.signature});
  };
  QZ_CO_TRY(Key32 epoch_key, co_await blocking_step(std::move(open)));
  // Filled by position, so the order must follow EditorBootstrapContext. The strings can be moved
  // because the lambda above took its own copies.
  co_return EditorBootstrapContext{std::move(existing),       std::move(shared_project_id),
                                   std::move(account_id),     std::move(device_id),
                                   std::move(membership),     epoch_key,
                                   own.membership_generation, reply.key_epoch};
}

// The reply's counters and the snapshot's header fields (B3 to B7).
Result<void, std::string> check_bootstrap_reply(const TaskSyncV2BootstrapWire& reply,
                                                const EditorBootstrapContext& editor) {
  // This bound also covers the snapshot's high water, which may not exceed the reply's, and
  // install_editor_bootstrap depends on it when it casts that value to a signed number.
  if (reply.high_water > kLargestTaskSyncInteger) {
    return fail(std::string("Quillarbor Cloud returned an invalid task-sync-v2 bootstrap cursor."));
  }
  if (reply.operations.size() > static_cast<std::size_t>(remote::kMaxTaskSyncPage)) {
    return fail(std::string("Quillarbor Cloud returned too many task-sync-v2 bootstrap operations."));
  }
  const StoredTaskSyncV2SnapshotWire& snapshot = reply.snapshot;
  // A reply at 42 may carry a snapshot at 40, with later operations filling the gap, but not one
  // at 43. Generation and epoch must equal those of the key phase, since the opened key belongs to
  // that epoch.
  if (snapshot.high_water > reply.high_water || snapshot.membership_generation != editor.membership_generation ||
      snapshot.key_epoch != editor.key_epoch || snapshot.schema_version != 2) {
    return refused(kInvalidSnapshot);
  }
  QZ_TRY_VOID(decode_key_32(snapshot.ciphertext_hash, "snapshot ciphertext hash"));
  QZ_TRY_VOID(decode_key_32(snapshot.state_hash, "snapshot state hash"));
  QZ_TRY_VOID(require_canonical_uuid(snapshot.creator_device_id));
  if (!check_asset_reference_list(snapshot.asset_refs)) return fail(closed_schema_error());
  // The hash is compared with the bytes received before the signature is looked at, because
  // open_snapshot hands only the hash to the signature check.
  if (sha256_base64(snapshot.snapshot_ciphertext) != snapshot.ciphertext_hash) {
    return fail(std::string("The task-sync-v2 snapshot ciphertext hash is invalid."));
  }
  return {};
}

// The snapshot's board state and its text, opened under the frame keys of
// the envelope's epoch key after the creator's signature held (B9 to B13).
struct OpenedSnapshot {
  TaskSyncV2BoardState state;
  std::string canonical_state;
};

// The signature is checked before decryption, and decryption before parsing, so text from an
// unproved creator is not parsed. The header is rebuilt from the reply's fields but takes the
// board id from this call; the same header feeds the signature check, the associated data and the
// parser, so all three judge the snapshot as one for this board.
Result<OpenedSnapshot, std::string> open_snapshot(const StoredTaskSyncV2SnapshotWire& snapshot,
                                                  const EditorBootstrapContext& editor,
                                                  std::string_view creator_signing_key) {
  const TaskSyncV2SnapshotHeader header{
      editor.shared_project_id, snapshot.creator_device_id,     snapshot.state_hash, snapshot.asset_refs,
      snapshot.high_water,      snapshot.membership_generation, snapshot.key_epoch,  snapshot.schema_version};
  QZ_TRY_VOID(verify_snapshot_signature(creator_signing_key, header, snapshot.ciphertext_hash, snapshot.signature));
  QZ_TRY(std::string associated, snapshot_associated_data(header));
  QZ_TRY(std::string plaintext, open_board_frame(editor.epoch_key, editor.shared_project_id, editor.key_epoch,
                                                 associated, snapshot.snapshot_ciphertext,
                                                 TaskSyncFrameKind::kSnapshot));
  // The creator hashes the canonical text before sealing it, so the decrypted text must give the
  // same digest byte for byte.
  if (sha256_base64(plaintext) != snapshot.state_hash) {
    return fail(std::string("The decrypted task-sync-v2 snapshot state hash is invalid."));
  }
  auto state = parse_snapshot_plaintext(plaintext, header);
  if (!state) return fail(std::string(kDecryptedSnapshotBreaksContract));
  if (!is_valid_utf8(plaintext)) return fail(std::string(kDecryptedSnapshotNotUtf8));
  return OpenedSnapshot{std::move(*state), std::move(plaintext)};
}

Result<SharedTaskBoardBinding, std::string> editor_binding(const EditorBootstrapContext& editor,
                                                           std::uint64_t snapshot_high_water, std::int64_t now) {
  SharedTaskBoardBinding binding;
  binding.shared_project_id = editor.shared_project_id;
  binding.board_path = std::string(storage::kEditorBoardPathPrefix) + editor.shared_project_id;
  // A board listed without a title is named from its path: an empty title
  // would fail the binding's check, and the board could never be joined.
  binding.board_title = editor.membership.board_title.value_or(board_title_from_path(binding.board_path));
  binding.role = "editor";
  binding.owner_display_name = editor.membership.owner_display_name;
  binding.membership_id = editor.membership.id;
  binding.state = "active";
  binding.protocol_version = "task-sync-v2";
  // Despite its name, invalid_board_field_error returns the checked number when it is accepted,
  // and an error only otherwise.
  QZ_TRY(binding.membership_generation,
         invalid_board_field_error(editor.membership_generation, "membership generation"));
  QZ_TRY(binding.key_epoch, invalid_board_field_error(editor.key_epoch, "key epoch"));
  // The snapshot's high water, not the reply's, because the rows about to be installed hold
  // nothing later. With a snapshot at 40 and a reply at 42 the binding starts at 40, and
  // operations 41 and 42 still have to be applied.
  QZ_TRY(binding.last_server_sequence, invalid_board_field_error(snapshot_high_water, "bootstrap cursor"));
  binding.schema_version = 2;
  binding.created_at = editor.existing ? editor.existing->created_at : now;
  binding.updated_at = now;
  QZ_TRY_VOID(validate_shared_board_row(binding));
  return binding;
}

Result<void, std::string> install_snapshot(storage::Database& database, const SharedTaskBoardBinding& binding,
                                           const OpenedSnapshot& opened, const LocalTaskMediaMap& media) {
  QZ_TRY(std::vector<project_tasks::ProjectTask> rows,
         rebuild_local_board_tasks(opened.state, binding.board_path, media));
  const remote::TaskSyncReconstructionState state{
      binding.shared_project_id,     opened.canonical_state, binding.last_server_sequence,
      binding.membership_generation, binding.key_epoch,      binding.updated_at};
  auto installed = remote::persist_board_reconstruction(database, binding, std::move(rows), state);
  if (!installed) return fail(store_encrypted_snapshot_failed_message(installed.error()));
  log_settled_rows(binding.shared_project_id, *installed);
  return {};
}

Result<void, std::string> journal_bootstrap_operations(storage::Database& database, const std::string& board,
                                                       const std::vector<AcceptedStoredOperation>& kept,
                                                       std::uint64_t high_water) {
  // An empty list needs no cursor: the caller has by then made sure that the reply's high water
  // equals the snapshot's, which the binding already records.
  if (kept.empty()) return {};
  QZ_TRY(std::int64_t downloaded, invalid_board_field_error(high_water, "server high-water"));
  std::vector<remote::TaskSyncInboxEntry> entries;
  entries.reserve(kept.size());
  for (const AcceptedStoredOperation& accepted : kept)
    entries.push_back({accepted.server_sequence, accepted.operation});
  auto journaled = remote::journal_inbox_page(database, board, entries, downloaded, unix_time_seconds());
  if (journaled) return {};
  // at_cursor tells a failure to record the download cursor from a failure to store an entry, so
  // each gets its own message.
  if (journaled.error().at_cursor) return fail(record_bootstrap_cursor_failed_message(journaled.error().error));
  return fail("Failed to journal a task-sync-v2 bootstrap operation: " + journaled.error().error.display());
}

// Works in two rounds, verifying before it stores. First the snapshot: reply checked, creator
// looked up, text opened, assets fetched, keys kept, rows installed. Then the operations: each
// proved in order, all journaled together, and finally applied. The context is taken by value, so
// the board reference can point into it for the whole coroutine.
boost::asio::awaitable<Result<SharedTaskBoardBinding, std::string>> install_editor_bootstrap(
    TaskShareContext context, std::shared_ptr<storage::Database> database, const CloudCall& call,
    EditorBootstrapContext editor) {
  QZ_CO_TRY_VOID(require_safe_integer(editor.membership_generation, "membership generation"));
  QZ_CO_TRY_VOID(require_safe_integer(editor.key_epoch, "key epoch"));
  const std::string& board = editor.shared_project_id;
  QZ_CO_TRY(TaskSyncV2BootstrapWire reply,
            co_await task_sync_call<TaskSyncV2BootstrapWire>(
                call.endpoints, "GET",
                "/v1/task-shares/" + board + "/v2/bootstrap?device_id=" + editor.device_id + "&membership_generation=" +
                    std::to_string(editor.membership_generation) + "&key_epoch=" + std::to_string(editor.key_epoch),
                call.access_token));
  QZ_CO_TRY_VOID(check_bootstrap_reply(reply, editor));
  const StoredTaskSyncV2SnapshotWire& snapshot = reply.snapshot;
  QZ_CO_TRY(ParticipantDeviceBinding creator,
            co_await fetch_participant_device(call, board, snapshot.creator_device_id));
  // The creator must be at the same generation and epoch as this editor; a creator at generation 1
  // with an editor at generation 2 is refused even if its signature would hold.
  if (creator.membership_generation != editor.membership_generation || creator.key_epoch != editor.key_epoch) {
    co_return fail(std::string("The task-sync-v2 snapshot creator does not have the current board binding."));
  }
  QZ_CO_TRY(OpenedSnapshot opened, open_snapshot(snapshot, editor, creator.signing_public_key));
  QZ_CO_TRY(SharedTaskBoardBinding binding, editor_binding(editor, snapshot.high_water, unix_time_seconds()));
  std::vector<TaskSyncV2Projection> tasks;
  for (const auto& [id, entry] : opened.state) tasks.push_back(entry.task);
  const AssetDownloadTarget assets{board, binding.membership_generation, binding.key_epoch, editor.device_id,
                                   context.asset_root};
  QZ_CO_TRY(auto downloaded, co_await fetch_shared_task_assets(call, assets, editor.epoch_key, std::move(tasks)));
  LocalTaskMediaMap media;
  // The third value is the completed session id, which install_new_board fills from local tasks; a
  // downloaded task has none.
  for (auto& [id, fetched] : downloaded) media[id] = {std::move(fetched.images), std::move(fetched.attachments), {}};

  // Keys go in first: the creator's device keys are pinned, then the epoch key is stored, and a
  // failure of either stops the call before the board is installed, so its rows do not arrive
  // without the key.
  auto keep = [database, context, editor, creator]() -> Result<void, std::string> {
    auto pinned = remote::pin_task_sync_device_keys(*database, editor.shared_project_id, creator.device_id,
                                                    {creator.signing_public_key, creator.wrapping_public_key},
                                                    unix_time_seconds());
    if (!pinned) return fail(pinned.error().display());
    return context.credentials.store_board_epoch_key(editor.account_id, editor.shared_project_id, editor.key_epoch,
                                                     editor.epoch_key);
  };
  QZ_CO_TRY_VOID(co_await blocking_step(std::move(keep)));
  auto install = [database, binding, opened = std::move(opened), media = std::move(media)] {
    return install_snapshot(*database, binding, opened, media);
  };
  QZ_CO_TRY_VOID(co_await blocking_step(std::move(install)));

  // The snapshot stands on its own signature, so the board is installed
  // before the operations after it are proved: a refused operation leaves a
  // usable board whose next inbox sync pulls them again.
  std::vector<AcceptedStoredOperation> kept;
  kept.reserve(reply.operations.size());
  // Counting starts at the snapshot's high water, and each sequence must be greater than the last:
  // after 40, the run 41, 42 passes, while 41, 41 or a repeated 40 is refused. Gaps are not tested
  // here.
  auto last_sequence = static_cast<std::int64_t>(snapshot.high_water);
  for (const StoredTaskSyncV2OperationWire& wire : reply.operations) {
    QZ_CO_TRY(AcceptedStoredOperation accepted, verify_queued_operation(wire, board, binding));
    if (accepted.server_sequence <= last_sequence) {
      co_return fail(std::string("Quillarbor Cloud returned unordered task-sync-v2 bootstrap operations."));
    }
    QZ_CO_TRY_VOID(co_await verify_operation_signer(
        call, database, accepted.operation,
        "The task-sync-v2 bootstrap operation signer does not have the current board binding."));
    last_sequence = accepted.server_sequence;
    // Held back until the whole list has passed, so a refused operation leaves none of this
    // reply's operations in the journal.
    kept.push_back(std::move(accepted));
  }
  // The operations must end exactly at the reply's high water: 41, 42 fits a high water of 42 but
  // not 43. With no operations the snapshot itself must be at that point.
  if (static_cast<std::uint64_t>(last_sequence) != reply.high_water) co_return fail(std::string(kInconsistentCursor));
  auto journal = [database, board, kept = std::move(kept), high_water = reply.high_water] {
    return journal_bootstrap_operations(*database, board, kept, high_water);
  };
  QZ_CO_TRY_VOID(co_await blocking_step(std::move(journal)));
  QZ_CO_TRY(
      std::optional<SharedTaskBoardBinding> applied,
      co_await apply_pending_inbox_operations(context, database, call, binding, editor.account_id, editor.device_id));
  // Applying may yield a newer binding; without one, the binding installed above is the answer.
  co_return applied ? std::move(*applied) : std::move(binding);
}

}  // namespace

boost::asio::awaitable<Result<SharedTaskBoardBinding, std::string>> bootstrap_task_share_editor(
    TaskShareContext context, BoardPathLocks& board_locks, std::shared_ptr<storage::Database> database,
    std::string shared_project_id) {
  // Checked first, since the id goes into request paths, the lock key and the stored board path.
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  // publish_shared_board takes the lock for a board in the same way, so when both are handed the
  // same table, a bootstrap and a settling of one board do not overlap.
  const std::shared_ptr<sync::AsyncMutex> board_lock = board_locks.lock_for(shared_project_id);
  const sync::AsyncMutex::Guard serialised = co_await board_lock->lock();
  QZ_CO_TRY(cloud::CloudAccount account, co_await signed_in_account(context));
  auto read_device = [context, account_id = account.account_id] {
    return context.credentials.registered_device_id(account_id);
  };
  QZ_CO_TRY(std::string device_id, co_await blocking_step(std::move(read_device)));
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  QZ_CO_TRY(EditorBootstrapContext editor,
            co_await open_editor_key(context, database, call, shared_project_id, account.account_id, device_id));
  co_return co_await install_editor_bootstrap(context, database, call, std::move(editor));
}

}  // namespace qz::remote
