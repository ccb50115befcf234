/*
 * Creates an end-to-end encrypted board from a local folder. create_task_share takes the folder's
 * lock, reads its tasks and binding, and either hands an active owned board to
 * publish_shared_board or goes on to create one. A creation runs in a fixed order: the epoch key
 * is derived, the assets are encrypted and uploaded, the snapshot that names them is sealed and
 * signed, the request is sent, and the reply is checked before the rows are installed. One binding
 * value supplies the board id throughout, so uploads, snapshot, request and local rows agree.
 */
#include "remote/task_share/sharing/share_creation.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/ids/ids.hpp"
#include "core/white_space.hpp"
#include "project_tasks/store/project_tasks.hpp"
#include "remote/store/shared_board_projection.hpp"
#include "remote/task_share/assets/asset_uploads.hpp"
#include "remote/task_share/assets/task_attachments.hpp"
#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/crypto/board_frames.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/epoch_key.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/decrypted_board_rows.hpp"
#include "remote/task_share/engine/plaintext_acceptance.hpp"
#include "remote/task_share/engine/signed_headers.hpp"
#include "remote/task_share/membership/cloud_record_checks.hpp"
#include "remote/task_share/membership/device_registration.hpp"
#include "remote/task_share/records/board_snapshot.hpp"
#include "remote/task_share/shared_board_rows.hpp"
#include "remote/task_share/sharing/initial_board_tasks.hpp"
#include "remote/task_share/sharing/share_publication.hpp"
#include "storage/database.hpp"

namespace qz::remote {
namespace {

using project_tasks::ProjectTask;
using storage::SharedTaskBoardBinding;

constexpr std::string_view kProtocol = "task-sync-v2";

// Text that does not parse, or parses to something other than an array, counts as not empty, so
// stage_task_assets passes it on to collect_task_attachments instead of skipping the task.
bool is_empty_list(const std::string& text) {
  const auto parsed = json::parse(text);
  if (!parsed) return false;
  const json::Array* list = parsed->as_array();
  return list != nullptr && list->empty();
}

// What the local board holds: its tasks and the binding already made for
// its folder, if any.
struct LocalBoard {
  std::vector<ProjectTask> tasks;
  std::optional<SharedTaskBoardBinding> binding;
};

Result<LocalBoard, std::string> read_local_board(storage::Database& database, const std::string& board_path) {
  LocalBoard board;
  auto tasks = project_tasks::list_project_task_rows(database, board_path);
  if (!tasks) return fail("Failed to load the local task board: " + tasks.error().display());
  board.tasks = std::move(*tasks);
  for (const ProjectTask& task : board.tasks) {
    QZ_TRY_VOID(validate_shareable_task(task));
    if (!task.owner_membership_id.empty()) {
      return fail(std::string(
          "Create the shared board first, then assign its tasks to one of its participating collaborators."));
    }
  }
  QZ_TRY(std::vector<SharedTaskBoardBinding> bindings, list_shared_task_boards(database));
  // The match is on the exact text of the path, and the first binding that has it wins; two
  // spellings of one folder count as different folders.
  for (auto& binding : bindings) {
    if (binding.board_path == board_path) {
      board.binding = std::move(binding);
      break;
    }
  }
  return board;
}

// Reached for bindings other than a key_pending one held as owner, which create_task_share retries
// instead. An editor's board is refused outright, and an owner's must be active.
Result<void, std::string> require_shareable_again(const SharedTaskBoardBinding& binding) {
  if (binding.role != "owner") return fail(std::string("A shared task board cannot be shared again."));
  if (binding.state != "active") {
    return fail(std::string(
        "This shared board is not active. Refresh its status or remove the inactive share before sharing this local "
        "board again."));
  }
  return {};
}

// Builds the binding in memory only. Its two fresh ids name the board and the owner's membership
// throughout the creation, and create_task_share turns the state to active before installing it.
// Generation and epoch start at 1 and the server sequence at 0, matching the literals in
// seal_initial_board and install_new_board, so a change here must be made there too.
SharedTaskBoardBinding pending_binding(const std::string& board_path, const cloud::CloudAccount& account,
                                       std::int64_t now) {
  SharedTaskBoardBinding binding;
  binding.shared_project_id = ids::new_uuid_v4();
  binding.board_path = board_path;
  binding.board_title = board_title_from_path(board_path);
  binding.role = "owner";
  binding.owner_display_name = account.display_name.value_or("You");
  if (trim_white_space(binding.owner_display_name).empty()) binding.owner_display_name = "You";
  binding.membership_id = ids::new_uuid_v4();
  binding.state = "key_pending";
  binding.membership_generation = 1;
  binding.key_epoch = 1;
  binding.last_server_sequence = 0;
  binding.protocol_version = std::string(kProtocol);
  binding.schema_version = 2;
  binding.created_at = now;
  binding.updated_at = now;
  return binding;
}

// The board's first snapshot, sealed and signed, and the state it holds.
struct SealedInitialBoard {
  DirectCreateSnapshotWire wire;
  std::string canonical_state;
  TaskSyncV2BoardState state;
};

// Every task's images and files, encrypted under the first epoch key and
// staged with the cloud task by task, in the order of the local list, each
// task's before the next is read: the references the snapshot's tasks carry.
boost::asio::awaitable<Result<AssetReferencesByTask, std::string>> stage_task_assets(
    const CloudCall& call, const SharedTaskBoardBinding& binding, const std::vector<ProjectTask>& tasks,
    const std::string& device_id, const Key32& epoch_key) {
  // These uploads precede the request that creates the board, so they go to the creation staging
  // family under the id the board is about to have.
  const AssetUploadTarget staging{AssetUploadFamily::kCreationStaging, binding.shared_project_id, device_id};
  AssetReferencesByTask references;
  for (const ProjectTask& task : tasks) {
    if (is_empty_list(task.images) && is_empty_list(task.attachments)) continue;
    auto collect = [&epoch_key, &binding, &task] {
      return collect_task_attachments(epoch_key, {binding.shared_project_id, 1}, task.id, task.images,
                                      task.attachments);
    };
    QZ_CO_TRY(std::vector<EncryptedTaskAsset> sealed, co_await blocking_step(std::move(collect)));
    QZ_CO_TRY_VOID(co_await upload_encrypted_assets(call, staging, sealed));
    std::vector<TaskSyncV2AssetDescriptor>& listed = references[task.id];
    for (const EncryptedTaskAsset& asset : sealed) listed.push_back({asset.asset_id, asset.key_epoch});
  }
  co_return references;
}

// Builds the snapshot, then proves it the way a reader would. Its canonical text is hashed, the
// hash goes into the header, and the header supplies both the associated data of the sealed frame
// and, with the frame's own hash, what is signed. open_snapshot in the editor bootstrap undoes
// these steps, so the two must change together.
Result<SealedInitialBoard, std::string> seal_initial_board(const SharedTaskBoardBinding& binding,
                                                           const std::vector<ProjectTask>& tasks,
                                                           const AssetReferencesByTask& references,
                                                           std::string_view device_id, const Key32& epoch_key,
                                                           const Key32& signing_seed) {
  QZ_TRY(auto state_tasks, build_initial_board_tasks(tasks, references, device_id));
  TaskSyncV2Snapshot snapshot{2, "snapshot", binding.shared_project_id, 0, 1, 1, 2, {}};
  snapshot.tasks.reserve(state_tasks.size());
  // state_tasks is a map, so the snapshot lists tasks by id; their place in the local list
  // survives in each task's position.
  for (auto& [id, task] : state_tasks) snapshot.tasks.push_back(std::move(task));
  QZ_TRY(std::vector<std::string> asset_refs, collect_snapshot_asset_refs(snapshot));
  QZ_TRY(std::string canonical, canonical_state_bytes(snapshot));
  QZ_TRY(std::string state_hash, hash_canonical_state(snapshot));
  // The closing numbers are high water 0, membership generation 1, key epoch 1 and schema version
  // 2. The header takes copies of the hash and the references, which lets both be moved into the
  // wire further down.
  const TaskSyncV2SnapshotHeader header{binding.shared_project_id, std::string(device_id), state_hash, asset_refs, 0,
                                        1, 1, 2};
  // The text just written is parsed back with the parser used on received snapshots, so a board
  // this device could not read is stopped before it is sent; the parsed state is also what
  // install_new_board builds the rows from.
  auto state = parse_snapshot_plaintext(canonical, header);
  if (!state) return fail(std::string("The initial task-sync-v2 board state does not satisfy the sharing contract."));
  QZ_TRY(std::string associated, snapshot_associated_data(header));
  // A board past one snapshot frame stops here, with the frame's own limit.
  QZ_TRY(std::string frame, seal_board_frame(epoch_key, binding.shared_project_id, 1, associated, canonical,
                                             TaskSyncFrameKind::kSnapshot));
  // The hash covers the sealed frame rather than the plain text, so a reader can compare it before
  // any decryption.
  std::string frame_hash = sha256_base64(frame);
  QZ_TRY(std::string signature, sign_board_snapshot(signing_seed, header, frame_hash));
  SealedInitialBoard sealed;
  // Order follows DirectCreateSnapshotWire: 1 is the membership generation and 0 the high water.
  // The frame is moved only now, after it has been hashed.
  sealed.wire = {std::string(device_id), 1,          std::move(frame), std::move(state_hash), std::move(frame_hash),
                 std::move(signature),   0,          std::move(asset_refs)};
  sealed.canonical_state = std::move(canonical);
  sealed.state = std::move(*state);
  return sealed;
}

// Rows are rebuilt from the parsed shared state instead of keeping the local ones, so the folder
// shows what other members will decrypt. What the shared form lacks, namely the local images,
// attachments and completed session id, is carried over by task id.
Result<remote::ProjectionOutcome, std::string> install_new_board(storage::Database& database,
                                                                  const SharedTaskBoardBinding& binding,
                                                                  const std::vector<ProjectTask>& local_tasks,
                                                                  const SealedInitialBoard& sealed) {
  LocalTaskMediaMap media;
  for (const ProjectTask& task : local_tasks)
    media[task.id] = {task.images, task.attachments, task.completed_session_id};
  QZ_TRY(std::vector<ProjectTask> rows, rebuild_local_board_tasks(sealed.state, binding.board_path, media));
  const remote::TaskSyncReconstructionState reconstruction{binding.shared_project_id, sealed.canonical_state, 0, 1, 1,
                                                            binding.updated_at};
  auto installed = remote::persist_board_reconstruction(database, binding, std::move(rows), reconstruction);
  if (!installed) return fail("Failed to activate the local shared-board binding: " + installed.error().display());
  return std::move(*installed);
}

}  // namespace

// Confirms that the reply describes the board that was asked for. The ids must be well formed and
// equal to those sent, the protocol, schema and high water must be those of a new board, and a
// title may be missing but, if present, must match after trimming: " Plans " passes for "Plans", a
// blank one does not.
Result<void, std::string> check_direct_create_result(const DirectCreateResponseWire& reply,
                                                     const SharedTaskBoardBinding& binding,
                                                     std::string_view device_id) {
  QZ_TRY_VOID(require_canonical_uuid(reply.shared_project_id));
  QZ_TRY_VOID(require_canonical_uuid(reply.owner_membership_id));
  QZ_TRY_VOID(require_canonical_uuid(reply.task_sync_device_id));
  bool title_matches = true;
  if (reply.board_title) {
    const std::string_view trimmed = trim_white_space(*reply.board_title);
    title_matches = !trimmed.empty() && trimmed == binding.board_title;
  }
  if (reply.shared_project_id != binding.shared_project_id || reply.owner_membership_id != binding.membership_id ||
      reply.task_sync_device_id != device_id || reply.protocol_version != kProtocol || reply.schema_version != 2 ||
      reply.high_water != 0 || !title_matches) {
    return fail(std::string("Quillarbor Cloud returned an invalid direct encrypted board-creation result."));
  }
  return {};
}

boost::asio::awaitable<Result<SharedTaskBoardBinding, std::string>> create_task_share(
    TaskShareContext context, BoardPathLocks& locks, BoardPathLocks& board_locks,
    std::shared_ptr<storage::Database> database, std::string board_path, UnixClock clock) {
  // editor_binding stores a joined board under this path prefix, so the test keeps someone else's
  // board from being shared as a local list.
  if (trim_white_space(board_path).empty() || board_path.starts_with(storage::kEditorBoardPathPrefix)) {
    co_return fail(std::string("Only a complete local task board can be shared."));
  }
  // The mutex pointer is declared before the guard, so it outlives it. The guard lasts to the end
  // of the coroutine, network calls included, and when the board is republished the board's own
  // lock is taken inside it: path first, board second.
  const std::shared_ptr<sync::AsyncMutex> path_lock = locks.lock_for(board_path);
  const sync::AsyncMutex::Guard serialised = co_await path_lock->lock();
  auto read = [database, board_path] { return read_local_board(*database, board_path); };
  QZ_CO_TRY(LocalBoard local, co_await blocking_step(std::move(read)));
  // A creation is kept nowhere until the cloud's reply has been checked, so
  // a failed one leaves the folder an ordinary local list. A key_pending
  // owner binding can only be one an earlier version kept before asking the
  // cloud: it is retried under its ids rather than left blocking the folder.
  const bool retrying = local.binding && local.binding->role == "owner" && local.binding->state == "key_pending";
  if (local.binding && !retrying) {
    QZ_CO_TRY_VOID(require_shareable_again(*local.binding));
    co_return co_await publish_shared_board(context, board_locks, database, local.binding->shared_project_id,
                                            std::move(clock));
  }
  QZ_CO_TRY(cloud::CloudAccount account, co_await signed_in_account(context));
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  QZ_CO_TRY(std::string device_id, co_await ensure_task_sync_v2_device(context));

  SharedTaskBoardBinding binding = retrying ? *local.binding : pending_binding(board_path, account, clock());
  QZ_CO_TRY_VOID(validate_shared_board_row(binding));
  QZ_CO_TRY_VOID(require_canonical_uuid(device_id));

  // The root is asked for by account and board id, and the epoch 1 key is derived from it and
  // remembered before the first upload uses it.
  auto first_key = [&credentials = context.credentials, &account, &binding]() -> Result<Key32, std::string> {
    QZ_TRY(Key32 root, credentials.ensure_owner_project_root(account.account_id, binding.shared_project_id));
    QZ_TRY(Key32 epoch_key, derive_board_epoch_key(root, binding.shared_project_id, 1));
    QZ_TRY_VOID(credentials.remember_board_epoch_key(account.account_id, binding.shared_project_id, 1, epoch_key));
    return epoch_key;
  };
  QZ_CO_TRY(Key32 epoch_key, co_await blocking_step(std::move(first_key)));
  QZ_CO_TRY(AssetReferencesByTask references,
            co_await stage_task_assets(call, binding, local.tasks, device_id, epoch_key));
  auto seal = [&credentials = context.credentials, &account, &binding, &local, &references, &device_id,
               &epoch_key]() -> Result<SealedInitialBoard, std::string> {
    QZ_TRY(TaskSyncSigningKey signing, credentials.signing_key(account.account_id));
    return seal_initial_board(binding, local.tasks, references, device_id, epoch_key, signing.seed);
  };
  QZ_CO_TRY(SealedInitialBoard sealed, co_await blocking_step(std::move(seal)));

  const DirectCreateRequestWire request{binding.shared_project_id, binding.membership_id, binding.board_title,
                                        device_id, sealed.wire};
  QZ_CO_TRY(DirectCreateResponseWire reply,
            co_await task_sync_call<DirectCreateResponseWire>(call.endpoints, "POST", "/v1/task-shares/v2",
                                                              call.access_token, json::encode_text(request)));
  QZ_CO_TRY_VOID(check_direct_create_result(reply, binding, device_id));

  binding.state = "active";
  binding.updated_at = clock();
  QZ_CO_TRY_VOID(validate_shared_board_row(binding));
  auto install = [database, &binding, &local, &sealed] {
    return install_new_board(*database, binding, local.tasks, sealed);
  };
  QZ_CO_TRY_VOID(co_await blocking_step(std::move(install)));
  co_return binding;
}

}  // namespace qz::remote
