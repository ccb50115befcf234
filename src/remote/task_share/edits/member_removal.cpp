/*
 * Removes a collaborator by moving an owned board to its next membership generation and key epoch,
 * first in the cloud and then here. remove_task_share_member finishes a recorded rotation if there
 * is one, checks and settles the board, seals the media and a successor snapshot under the next
 * key, and sends one signed request. The checked receipt and the successor's canonical text are
 * recorded before the install, and install_rotation works from that record, the stored binding and
 * the owner's root, so finish_pending_rotations can complete an interrupted one. Both entry points
 * hold the board's lock around the install.
 */
#include "remote/task_share/edits/member_removal.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/ids/ids.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "remote/store/pending_rotations.hpp"
#include "remote/store/task_sync_journal.hpp"
#include "remote/task_share/assets/asset_uploads.hpp"
#include "remote/task_share/assets/task_attachments.hpp"
#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/crypto/board_frames.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/epoch_key.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/edits/board_settle.hpp"
#include "remote/task_share/edits/shared_task_changes.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/decrypted_board_rows.hpp"
#include "remote/task_share/engine/local_board_state.hpp"
#include "remote/task_share/engine/plaintext_acceptance.hpp"
#include "remote/task_share/engine/signed_headers.hpp"
#include "remote/task_share/membership/device_registration.hpp"
#include "remote/task_share/membership/member_roster.hpp"
#include "remote/task_share/shared_board_rows.hpp"
#include "remote/task_share/task_share_messages.hpp"

namespace qz::remote {
namespace {

using remote::PendingBoardRotation;
using storage::SharedTaskBoardBinding;

constexpr std::string_view kLogTarget = "task_share";
constexpr std::string_view kRotationInvalidState = "Task-sync rotation has invalid board state.";

// Guards the step from the database's signed counters to unsigned ones: -1 is refused here, where
// a bare cast would make it 18446744073709551615. `field` is put into the message.
Result<std::uint64_t, std::string> in_signed_range(std::int64_t value, std::string_view field) {
  if (value < 0 || static_cast<std::uint64_t>(value) > kLargestTaskSyncInteger) {
    return fail("A task has an invalid " + std::string(field) + " for encrypted sharing.");
  }
  return static_cast<std::uint64_t>(value);
}

// The opposite direction: callers run it before an unsigned counter is stored as signed, or on a
// counter plus one, so at kLargestTaskSyncInteger a further rotation is refused.
Result<void, std::string> in_stored_range(std::uint64_t value, std::string_view field) {
  if (value > kLargestTaskSyncInteger) {
    return fail("A task has an invalid " + std::string(field) + " for encrypted sharing.");
  }
  return {};
}

// The board as it stands before the removal, every local check passed.
struct RemovableBoard {
  SharedTaskBoardBinding binding;
  TaskSyncV2BoardState state;
  LocalTaskMediaMap media;
  // Last server sequence the binding and the stored state agree on; a rotation keeps it.
  std::uint64_t high_water = 0;
  std::uint64_t generation = 0;
  std::uint64_t key_epoch = 0;
};

Result<void, std::string> require_local_media(const RemovableBoard& board);

// Runs twice in remove_task_share_member, before and after the board is settled; only the second
// result is used, since settling can move the cursor and the state.
Result<RemovableBoard, std::string> read_removable_board(storage::Database& database, const std::string& board) {
  QZ_TRY(std::optional<SharedTaskBoardBinding> found, find_shared_task_board_row(database, board));
  if (!found) return fail(std::string(kNoLocalBoardBinding));
  if (found->role != "owner") return fail(std::string("Only the original board owner can remove collaborators."));
  if (found->state != "active") return fail(std::string("Only active task-sync-v2 boards can remove collaborators."));
  auto stored = remote::load_task_sync_reconstruction(database, board);
  if (!stored) return fail(read_v2_board_state_failed_message(stored.error()));
  if (!*stored) return fail(std::string("This shared board has no verified V2 synchronization state."));
  const remote::TaskSyncReconstructionState& row = **stored;
  // State and binding must stand at the same point: with the state at high water 119 and the
  // binding at 120, the successor snapshot would claim a cursor its tasks do not reflect.
  if (row.high_water != found->last_server_sequence || row.membership_generation != found->membership_generation ||
      row.key_epoch != found->key_epoch) {
    return fail(std::string("The local V2 board is not synchronized. Sync the board and try again."));
  }
  RemovableBoard removable;
  QZ_TRY(removable.high_water, in_signed_range(found->last_server_sequence, "sync cursor"));
  QZ_TRY(removable.generation, in_signed_range(found->membership_generation, "membership generation"));
  QZ_TRY(removable.key_epoch, in_signed_range(found->key_epoch, "key epoch"));
  // The rotation installs generation G+1 with epoch E+1 and the outbox
  // retirement accepts only equal values: a board where they differ would
  // be rotated in the cloud and then stranded here.
  if (removable.generation != removable.key_epoch) return fail(std::string(kRotationInvalidState));
  QZ_TRY(removable.media, read_shared_task_media(database, found->board_path));
  QZ_TRY(removable.state, load_reconstruction_state({row.shared_project_id, row.canonical_state, row.high_water,
                                                     row.membership_generation, row.key_epoch}));
  QZ_TRY_VOID(require_local_media(removable));
  removable.binding = std::move(*found);
  return removable;
}

// Every roster member but the removed one and the owner, by membership id
// then account id.
std::vector<TaskSyncV2RemainingEditorBootstrap> remaining_editors(const BoardMemberRoster& roster,
                                                                  const std::string& target_membership,
                                                                  const SharedTaskBoardBinding& binding,
                                                                  const std::string& owner_account) {
  std::vector<TaskSyncV2RemainingEditorBootstrap> editors;
  for (const TaskShareMemberWire& member : roster.members) {
    // The owner is recognised by either id, so the owner is left out even if only one of them
    // matches.
    if (member.membership_id == target_membership || member.membership_id == binding.membership_id ||
        member.member_account_id == owner_account) {
      continue;
    }
    editors.push_back({member.membership_id, member.member_account_id});
  }
  // A fixed order, whatever order the roster came in, since this list goes both into the signed
  // request and into the receipt check.
  std::sort(editors.begin(), editors.end(), [](const auto& a, const auto& b) {
    return std::tie(a.membership_id, a.member_account_id) < std::tie(b.membership_id, b.member_account_id);
  });
  return editors;
}

// A task that carries shared files or images is encrypted again from this
// device's own copies of them; a task without any cannot be rotated from
// here, and that is known before anything goes to the cloud.
Result<void, std::string> require_local_media(const RemovableBoard& board) {
  for (const auto& [task_id, task] : board.state) {
    if (task.task.tombstone || task.task.shared_assets.empty()) continue;
    const auto media = board.media.find(task_id);
    if (media == board.media.end()) {
      return fail(
          std::string("A shared task file or image is not available on this Mac. No collaborator was removed."));
    }
    // Compared as text with the empty JSON array. One filled column is enough to pass; whether the
    // files can really be read shows in seal_rekeyed_assets, which still runs before the request
    // is sent.
    if (media->second.images == "[]" && media->second.attachments == "[]") {
      return fail(std::string(
          "A shared task file or image cannot be re-encrypted from this Mac. No collaborator was removed."));
    }
  }
  return {};
}

// Every live task's files and images sealed under the next epoch's key, by
// task id; tasks without any are left out.
using RekeyedAssets = std::map<std::string, std::vector<EncryptedTaskAsset>>;

Result<RekeyedAssets, std::string> seal_rekeyed_assets(TaskShareContext context, const RemovableBoard& board,
                                                       const std::string& account_id) {
  const std::string& project = board.binding.shared_project_id;
  QZ_TRY(Key32 root, context.credentials.require_owner_project_root(account_id, project));
  // Uses the epoch after the board's: a board at epoch 4 has its files sealed with the key for 5,
  // and prepare_removal derives the same key again from the same root, project and number.
  QZ_TRY(Key32 new_epoch_key, derive_board_epoch_key(root, project, board.key_epoch + 1));
  RekeyedAssets rekeyed;
  for (const auto& [task_id, task] : board.state) {
    const auto media = board.media.find(task_id);
    // The local columns decide here, not `shared_assets`: a live task with local files but no
    // shared reference is sealed too. Missing entries can be skipped because require_local_media
    // has refused tasks that carry references without one.
    if (task.task.tombstone || media == board.media.end()) continue;
    if (media->second.images == "[]" && media->second.attachments == "[]") continue;
    QZ_TRY(std::vector<EncryptedTaskAsset> assets,
           collect_task_attachments(new_epoch_key, {project, static_cast<std::int64_t>(board.key_epoch + 1)}, task_id,
                                    media->second.images, media->second.attachments));
    if (!assets.empty()) rekeyed.emplace(task_id, std::move(assets));
  }
  return rekeyed;
}

// The rekeyed tasks' references written into `state` by one rekey writer.
Result<void, std::string> rekey_tasks(TaskSyncV2BoardState& state, const RekeyedAssets& rekeyed,
                                      std::string_view device_id, std::uint64_t new_epoch, std::int64_t now) {
  // Without rekeyed files the state stays exactly as it was and no new version is stamped.
  if (rekeyed.empty()) return {};
  const std::string op_id = ids::new_uuid_v4();
  QZ_TRY(std::uint64_t version, next_board_version(state));
  QZ_TRY_VOID(require_canonical_uuid(device_id));
  for (const auto& [task_id, assets] : rekeyed) {
    std::vector<TaskSyncV2AssetDescriptor> descriptors;
    for (const EncryptedTaskAsset& asset : assets) {
      // Guards the pairing of file and key: a descriptor names the epoch its file is sealed under,
      // and here that must be the new one.
      if (asset.key_epoch != new_epoch) {
        return fail(std::string("An encrypted rekeyed asset belongs to the wrong shared-board key epoch."));
      }
      descriptors.push_back({asset.asset_id, asset.key_epoch});
    }
    // Sorted by asset id before the check, so the list, and the canonical text built from it, does
    // not depend on the order the files were collected in.
    std::sort(descriptors.begin(), descriptors.end(),
              [](const auto& a, const auto& b) { return a.asset_id < b.asset_id; });
    std::vector<std::string> ids;
    for (const auto& descriptor : descriptors) ids.push_back(descriptor.asset_id);
    QZ_TRY_VOID(check_asset_reference_list(ids));
    // The task is present: the ids in `rekeyed` were taken from the same board state this one was
    // copied from.
    TaskSyncV2StateTask& task = state.at(task_id);
    task.task.shared_assets = std::move(descriptors);
    // Time does not run backwards: with 500 stored and `now` at 400 it stays 500, with `now` at
    // 600 it becomes 600. prepare_removal has already refused a negative `now`, which the cast
    // would distort.
    task.task.updated_at = std::max<std::uint64_t>(task.task.updated_at, static_cast<std::uint64_t>(now));
    for (const char* field : {"sharedAssets", "updatedAt"}) {
      // Both fields changed above are stamped with the new version and writer; a field left with
      // its old stamp would still name an earlier write.
      task.task.field_versions.insert_or_assign(field, version);
      task.field_writers.insert_or_assign(field, TaskSyncV2FieldWriter{std::string(device_id), op_id});
    }
  }
  return {};
}

// The successor snapshot under the new epoch, sealed, signed, and the
// canonical state it carries.
struct SuccessorSnapshot {
  TaskSyncV2RotationSnapshotUpload upload;
  std::string canonical_state;
};

Result<SuccessorSnapshot, std::string> seal_successor_snapshot(const RemovableBoard& board,
                                                               const TaskSyncV2BoardState& state,
                                                               std::string_view device_id, const Key32& new_epoch_key,
                                                               const Key32& signing_seed) {
  const std::string& project = board.binding.shared_project_id;
  // The cursor stays and the other two move by one: a board at high water 120, generation 4 and
  // epoch 4 yields a snapshot at 120, 5 and 5.
  const TaskSyncV2Snapshot snapshot =
      snapshot_of_state(project, board.high_water, board.generation + 1, board.key_epoch + 1, state);
  auto asset_refs = collect_snapshot_asset_refs(snapshot);
  if (!asset_refs) return fail(std::string(kClosedCollaborationSchema));
  QZ_TRY(std::string canonical, canonical_state_bytes(snapshot));
  QZ_TRY(std::string state_hash, hash_canonical_state(snapshot));
  const TaskSyncV2SnapshotHeader header{project,          std::string(device_id), state_hash,          *asset_refs,
                                        board.high_water, board.generation + 1,   board.key_epoch + 1, 2};
  // Reads the finished plaintext back against its own header, so a snapshot that would be refused
  // stops here, before it is sealed, signed or sent.
  if (!parse_snapshot_plaintext(canonical, header)) {
    return fail(std::string("The successor task-sync-v2 snapshot does not satisfy the sharing contract."));
  }
  // The header is bound to the ciphertext as associated data, so the frame opens only beside the
  // same header.
  QZ_TRY(std::string associated, snapshot_associated_data(header));
  QZ_TRY(std::string frame, seal_board_frame(new_epoch_key, project, board.key_epoch + 1, associated, canonical,
                                             TaskSyncFrameKind::kSnapshot));
  // Taken over the sealed frame, not the plaintext; the signature then covers the header and,
  // through this hash, the ciphertext.
  std::string frame_hash = sha256_base64(frame);
  QZ_TRY(std::string signature, sign_board_snapshot(signing_seed, header, frame_hash));
  SuccessorSnapshot successor;
  successor.upload = {std::string(device_id), board.generation + 1, std::move(frame), std::move(state_hash),
                      std::move(frame_hash),  std::move(signature), board.high_water, std::move(*asset_refs)};
  successor.canonical_state = std::move(canonical);
  return successor;
}

// What goes to the cloud, built and signed on the blocking pool.
struct PreparedRemoval {
  TaskSyncV2MemberRemovalRequest body;
  // Passed to the signer with the rest of the request and sent beside the body, so both uses must
  // see the same value.
  std::string idempotency_key;
  // Stays on this device: the body carries it only in sealed form, and the install rebuilds the
  // tasks from it.
  std::string canonical_state;
};

// Who is removed, who signs and who stays, gathered once so the request and the receipt check work
// from the same values.
struct RemovalIntent {
  std::string account_id;
  std::string member_account_id;
  std::string device_id;
  std::string target_membership_id;
  std::vector<TaskSyncV2RemainingEditorBootstrap> remaining;
};

Result<PreparedRemoval, std::string> prepare_removal(TaskShareContext context, const RemovableBoard& board,
                                                     const RemovalIntent& intent, const RekeyedAssets& rekeyed,
                                                     std::int64_t now) {
  // A trial copy that is never stored: it shows whether the row the install will write is valid
  // while refusing still costs nothing.
  SharedTaskBoardBinding next = board.binding;
  next.membership_generation += 1;
  next.key_epoch += 1;
  next.updated_at = now;
  QZ_TRY_VOID(in_stored_range(board.generation + 1, "membership generation"));
  QZ_TRY_VOID(in_stored_range(board.key_epoch + 1, "key epoch"));
  QZ_TRY_VOID(validate_shared_board_row(next));
  const std::string& project = board.binding.shared_project_id;
  QZ_TRY(Key32 root, context.credentials.require_owner_project_root(intent.account_id, project));
  QZ_TRY(Key32 new_epoch_key, derive_board_epoch_key(root, project, board.key_epoch + 1));
  // Only the failure matters here: a state with no next version is refused even when rekey_tasks
  // has nothing to stamp and would not ask.
  QZ_TRY_VOID(next_board_version(board.state));
  // rekey_tasks casts `now` to unsigned, so its range is settled first.
  if (now < 0 || static_cast<std::uint64_t>(now) > kLargestTaskSyncInteger) {
    return fail(std::string("A task has an invalid member-removal time for encrypted sharing."));
  }
  TaskSyncV2BoardState successor_state = board.state;
  QZ_TRY_VOID(rekey_tasks(successor_state, rekeyed, intent.device_id, board.key_epoch + 1, now));
  QZ_TRY(TaskSyncSigningKey signing, context.credentials.signing_key(intent.account_id));
  QZ_TRY(SuccessorSnapshot successor,
         seal_successor_snapshot(board, successor_state, intent.device_id, new_epoch_key, signing.seed));
  // Generation, epoch and high water here are the current ones; the new values sit in the snapshot
  // upload.
  RemoveAndRotateRequest request{project,
                                 intent.account_id,
                                 intent.member_account_id,
                                 intent.device_id,
                                 intent.target_membership_id,
                                 ids::new_uuid_v4(),
                                 successor.upload,
                                 intent.remaining,
                                 board.high_water,
                                 board.generation,
                                 board.key_epoch};
  // Signed while the request is whole; its snapshot, editor list and idempotency key are moved out
  // only afterwards.
  QZ_TRY(std::string signature, sign_remove_and_rotate(signing.seed, request));
  PreparedRemoval prepared;
  prepared.body = {2,
                   intent.device_id,
                   intent.target_membership_id,
                   board.high_water,
                   board.generation,
                   board.key_epoch,
                   std::move(request.replacement_snapshot),
                   std::move(request.remaining_editor_bootstraps),
                   std::move(signature)};
  prepared.idempotency_key = std::move(request.idempotency_key);
  prepared.canonical_state = std::move(successor.canonical_state);
  return prepared;
}

// The install of a confirmed rotation from its record: the new epoch key,
// then binding, state and rows with the record gone (older pending outbox
// rows retired in the same transaction), then the retirement once more for
// rows the transaction could not see. Each step can be repeated.
Result<TaskShareMemberRemovalWire, std::string> install_rotation(TaskShareContext context, storage::Database& database,
                                                                 const std::string& account_id,
                                                                 const PendingBoardRotation& rotation,
                                                                 std::int64_t now) {
  // The record is text written by receipt_record_text, and one that cannot be decoded stops the
  // install before a key or row is touched.
  auto receipt = json::decode_text<TaskShareMemberRemovalWire>(rotation.receipt_json);
  if (!receipt) return fail(std::string(kRotationInvalidState));
  QZ_TRY(std::optional<SharedTaskBoardBinding> found, find_shared_task_board_row(database, rotation.shared_project_id));
  if (!found) return fail(std::string(kNoLocalBoardBinding));
  const std::string& project = rotation.shared_project_id;
  QZ_TRY(Key32 root, context.credentials.require_owner_project_root(account_id, project));
  // The epoch comes from the receipt, not from the stored binding, so a repeated install derives
  // the same key.
  QZ_TRY(Key32 new_epoch_key, derive_board_epoch_key(root, project, receipt->key_epoch));
  // Comes before the binding is written, so there is no moment when the row names an epoch whose
  // key this device lacks.
  QZ_TRY_VOID(context.credentials.store_board_epoch_key(account_id, project, receipt->key_epoch, new_epoch_key));
  QZ_TRY_VOID(in_stored_range(receipt->high_water, "sync cursor"));
  QZ_TRY_VOID(in_stored_range(receipt->membership_generation, "membership generation"));
  QZ_TRY_VOID(in_stored_range(receipt->key_epoch, "key epoch"));
  // Starts from the row as stored now and replaces just the counters, state and time, so other
  // columns keep their values.
  SharedTaskBoardBinding binding = std::move(*found);
  binding.membership_generation = static_cast<std::int64_t>(receipt->membership_generation);
  binding.key_epoch = static_cast<std::int64_t>(receipt->key_epoch);
  binding.last_server_sequence = static_cast<std::int64_t>(receipt->high_water);
  binding.state = "active";
  binding.updated_at = now;
  QZ_TRY_VOID(validate_shared_board_row(binding));
  const remote::TaskSyncReconstructionState state{
      project, rotation.canonical_state, binding.last_server_sequence, binding.membership_generation, binding.key_epoch,
      now};
  // Reads the recorded text back under the receipt's counters; a text that does not fit them fails
  // here, before the rows are replaced.
  QZ_TRY(TaskSyncV2BoardState successor, load_reconstruction_state({project, state.canonical_state, state.high_water,
                                                                    state.membership_generation, state.key_epoch}));
  QZ_TRY(LocalTaskMediaMap media, read_shared_task_media(database, binding.board_path));
  QZ_TRY(std::vector<project_tasks::ProjectTask> rows, rebuild_local_board_tasks(successor, binding.board_path, media));
  auto stored = remote::persist_member_removal(database, binding, std::move(rows), state);
  if (!stored) return fail(store_v2_member_removal_failed_message(stored.error()));
  auto retired =
      remote::retire_rotated_outbox(database, project, binding.membership_generation, binding.key_epoch, now);
  if (!retired) return fail(retire_prior_v2_operations_failed_message(retired.error()));
  // Adds both retirements: 2 edits dropped inside the transaction and 1 found after it are
  // reported as 3.
  const std::int64_t dropped = stored->dropped_local_edits + *retired;
  if (dropped > 0) {
    QZ_LOG_WARN(kLogTarget, "[task_share] key rotation of board {} dropped {} unsent local edits", project, dropped);
  }
  return std::move(*receipt);
}

// The checked receipt as the cloud wrote it, as its record keeps it.
std::string receipt_record_text(const TaskShareMemberRemovalWire& receipt) {
  json::Array states;
  for (const TaskShareMemberStateWire& member : receipt.member_states) {
    states.push_back(json::Value(json::Object{{"membership_id", member.membership_id},
                                              {"member_account_id", member.member_account_id},
                                              {"state", member.state}}));
  }
  // The field names must be those TaskShareMemberRemovalWire decodes, since install_rotation reads
  // this text back into it.
  json::Value record(json::Object{{"ok", receipt.ok},
                                  {"receipt_id", receipt.receipt_id.value_or("")},
                                  {"removed_membership_id", receipt.removed_membership_id},
                                  {"high_water", receipt.high_water},
                                  {"membership_generation", receipt.membership_generation},
                                  {"key_epoch", receipt.key_epoch},
                                  {"key_state", receipt.key_state},
                                  {"member_states", std::move(states)}});
  return json::encode_text(record);
}

// The board's confirmed and uninstalled rotation, if it has one.
Result<std::optional<PendingBoardRotation>, std::string> pending_rotation_of(storage::Database& database,
                                                                             const std::string& board) {
  auto pending = remote::load_pending_rotation(database, board);
  if (!pending) return fail(read_v2_board_state_failed_message(pending.error()));
  return std::move(*pending);
}

}  // namespace

boost::asio::awaitable<Result<TaskShareMemberRemovalWire, std::string>> remove_task_share_member(
    TaskShareContext context, BoardPathLocks& board_locks, std::shared_ptr<storage::Database> database,
    std::string shared_project_id, std::string member_account_id, UnixClock clock) {
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  QZ_CO_TRY_VOID(require_canonical_uuid(member_account_id));
  QZ_CO_TRY(cloud::CloudAccount account, co_await signed_in_account(context));
  // Checked before the lock and before the cloud is asked about the board, since the owner's own
  // id could otherwise match a roster entry.
  if (account.account_id == member_account_id) {
    co_return fail(std::string("The board owner cannot remove themselves. Unshare the board instead."));
  }
  QZ_CO_TRY(std::string device_id, co_await ensure_task_sync_v2_device(context));
  const std::shared_ptr<sync::AsyncMutex> board_lock = board_locks.lock_for(shared_project_id);
  // Held to the end, network calls included, so a lifecycle step that takes the same lock waits
  // until the rotation is installed or has failed.
  const sync::AsyncMutex::Guard serialised = co_await board_lock->lock();

  // A rotation the cloud already made is installed before anything else;
  // asked again for the same member, its receipt is the answer.
  auto read_pending = [database, shared_project_id] { return pending_rotation_of(*database, shared_project_id); };
  QZ_CO_TRY(std::optional<PendingBoardRotation> pending, co_await blocking_step(std::move(read_pending)));
  if (pending) {
    auto finish = [context, database, account_id = account.account_id, rotation = *pending, now = clock()] {
      return install_rotation(context, *database, account_id, rotation, now);
    };
    // A recorded rotation that cannot be installed ends the call: the cloud is already ahead of
    // this board, so a second rotation could not start from here.
    QZ_CO_TRY(TaskShareMemberRemovalWire finished, co_await blocking_step(std::move(finish)));
    // For another member the work goes on, and the board is read afresh below at its new counters.
    if (pending->member_account_id == member_account_id) co_return finished;
  }

  // The local checks run before the board is settled, so a board that can
  // never be rotated from here sends nothing, and again on the settled board.
  auto read = [database, shared_project_id] { return read_removable_board(*database, shared_project_id); };
  QZ_CO_TRY_VOID(co_await blocking_step(read));
  QZ_CO_TRY_VOID(co_await settle_shared_board(context, database, shared_project_id));
  QZ_CO_TRY(RemovableBoard board, co_await blocking_step(std::move(read)));
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  QZ_CO_TRY(BoardMemberRoster roster, co_await fetch_board_member_roster(call, shared_project_id));
  // The request is built on the local counters, so the cloud must show the same: a roster at
  // generation 6 against a board at 5 is refused before a file is uploaded.
  if (roster.membership_generation != board.generation || roster.key_epoch != board.key_epoch) {
    co_return fail(
        std::string("The board membership changed before removal could begin. Refresh the board and retry."));
  }
  const auto target = std::find_if(roster.members.begin(), roster.members.end(), [&](const TaskShareMemberWire& m) {
    return m.member_account_id == member_account_id;
  });
  if (target == roster.members.end())
    co_return fail(std::string("The selected collaborator is no longer on this board."));
  RemovalIntent intent{account.account_id, member_account_id, device_id, target->membership_id,
                       remaining_editors(roster, target->membership_id, board.binding, account.account_id)};

  // Every file and image goes up again under the next epoch's key, staged
  // at the current counters, before the statement that refers to it.
  auto seal_media = [context, &board, account_id = account.account_id] {
    // `board` is captured by reference instead of copying its state, so it has to stay alive until
    // the awaited step returns; the later prepare step relies on the same for `intent` and
    // `rekeyed`.
    return seal_rekeyed_assets(context, board, account_id);
  };
  QZ_CO_TRY(RekeyedAssets rekeyed, co_await blocking_step(std::move(seal_media)));
  const AssetUploadTarget staging{AssetUploadFamily::kRotationStaging, shared_project_id, device_id, board.generation,
                                  board.key_epoch};
  // A failed upload ends the call before the removal is sent, so the membership is still
  // unchanged.
  for (const auto& [task_id, assets] : rekeyed) {
    QZ_CO_TRY_VOID(co_await upload_encrypted_assets(call, staging, assets));
  }
  auto prepare = [context, &board, &intent, &rekeyed, now = clock()] {
    return prepare_removal(context, board, intent, rekeyed, now);
  };
  QZ_CO_TRY(PreparedRemoval prepared, co_await blocking_step(std::move(prepare)));
  const std::string path =
      "/v1/task-shares/" + shared_project_id + "/v2/members/" + member_account_id + "/remove-and-rotate";
  auto sent = co_await send_task_sync_request<TaskShareMemberRemovalWire>(
      call.endpoints, "POST", path, call.access_token, json::encode_text(prepared.body), prepared.idempotency_key);
  if (!sent) co_return fail(sent.error().display());
  const TaskShareMemberRemovalWire& receipt = *sent;
  // What the receipt is held against: from 120, 4 and 4 it must show high water 120, generation 5
  // and epoch 5, with the same target and the same remaining editors.
  const ExpectedMemberRemoval expected{
      intent.target_membership_id, member_account_id,  intent.remaining, board.high_water,
      board.generation + 1,        board.key_epoch + 1};
  QZ_CO_TRY(TaskShareMemberRemovalWire checked, check_member_removal_receipt(receipt, expected));

  // The cloud has moved on: keep what it confirmed before anything else can
  // fail.
  PendingBoardRotation rotation{shared_project_id, member_account_id, receipt_record_text(checked),
                                prepared.canonical_state, clock()};
  // The record needs the canonical text beside the receipt, which holds counters and members but
  // no tasks.
  auto record = [database, rotation]() -> Result<void, std::string> {
    auto recorded = remote::record_pending_rotation(*database, rotation);
    if (!recorded) return fail(store_v2_member_removal_failed_message(recorded.error()));
    return {};
  };
  QZ_CO_TRY_VOID(co_await blocking_step(std::move(record)));
  // Takes the same path as a resumed install. If it fails before the rows are saved, the record is
  // still there for the next removal or for finish_pending_rotations.
  auto install = [context, database, account_id = account.account_id, rotation, now = clock()] {
    return install_rotation(context, *database, account_id, rotation, now);
  };
  co_return co_await blocking_step(std::move(install));
}

boost::asio::awaitable<Result<int, std::string>> finish_pending_rotations(TaskShareContext context,
                                                                          BoardPathLocks& board_locks,
                                                                          std::shared_ptr<storage::Database> database,
                                                                          UnixClock clock) {
  auto read = [database]() -> Result<std::vector<PendingBoardRotation>, std::string> {
    auto pending = remote::load_pending_rotations(*database);
    if (!pending) return fail(read_v2_board_state_failed_message(pending.error()));
    return std::move(*pending);
  };
  QZ_CO_TRY(std::vector<PendingBoardRotation> pending, co_await blocking_step(std::move(read)));
  // Returns before the account is asked for, so a device with nothing pending needs no sign-in.
  if (pending.empty()) co_return 0;
  QZ_CO_TRY(cloud::CloudAccount account, co_await signed_in_account(context));
  int finished = 0;
  for (const PendingBoardRotation& rotation : pending) {
    const std::shared_ptr<sync::AsyncMutex> board_lock = board_locks.lock_for(rotation.shared_project_id);
    // Locked one board at a time; the guard goes at the end of the pass, so a long list does not
    // hold up other boards.
    const sync::AsyncMutex::Guard serialised = co_await board_lock->lock();
    auto finish = [context, database, account_id = account.account_id, rotation, now = clock()] {
      return install_rotation(context, *database, account_id, rotation, now);
    };
    auto installed = co_await blocking_step(std::move(finish));
    // One board's failure is logged and skipped, so it does not block the others: 3 pending with 1
    // failing return 2.
    if (!installed) {
      QZ_LOG_WARN(kLogTarget, "[task_share] the key rotation of board {} is still not installed: {}",
                  rotation.shared_project_id, installed.error());
      continue;
    }
    ++finished;
  }
  co_return finished;
}

}  // namespace qz::remote
