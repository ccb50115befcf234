/*
 * Carries out the three kinds of local change to a shared board: saving a task, reordering tasks
 * and deleting one. Each loads the editable board on the blocking pool, reports back if the folder
 * has none, and works out which operations the change needs. It then hands a compose callback to a
 * common commit step, which reserves sequence numbers, lets the callback add its operations to a
 * mutation and commits the result together with the device's own media columns. The number of
 * operations is fixed before composing starts, so the counting code and the composing code must
 * reach the same decisions. Saving may also need the cloud, to check a new owner and upload files,
 * and that happens before anything is reserved.
 */
#include "remote/task_share/edits/shared_task_edits.hpp"

#include <algorithm>
#include <utility>

#include "core/app_error.hpp"
#include "core/ids/ids.hpp"
#include "remote/task_share/assets/asset_uploads.hpp"
#include "remote/task_share/assets/task_attachments.hpp"
#include "remote/task_share/edits/board_mutation.hpp"
#include "remote/task_share/edits/shared_task_changes.hpp"
#include "remote/task_share/engine/decrypted_board_rows.hpp"
#include "remote/task_share/last_task_position.hpp"
#include "remote/task_share/membership/member_roster.hpp"
#include "remote/task_share/position_keys.hpp"
#include "remote/task_share/sharing/initial_board_tasks.hpp"
#include "remote/task_share/sharing/share_creation.hpp"
#include "storage/database.hpp"

namespace qz::remote {
namespace {

using project_tasks::ProjectTask;

std::vector<std::string> names(std::span<const std::string_view> fields) { return {fields.begin(), fields.end()}; }

// Both columns are compared as text: exactly "[]" means none, and any other content, even an empty
// string, counts as media.
bool has_media(const ProjectTask& task) { return task.images != "[]" || task.attachments != "[]"; }

// The live tasks of a state in board order.
std::vector<std::string> board_order(const TaskSyncV2BoardState& state) {
  // The pointers refer into `state`, which must stay unchanged until the ids have been copied out
  // below.
  std::vector<const TaskSyncV2Projection*> live;
  for (const auto& [id, entry] : state) {
    if (!entry.task.tombstone) live.push_back(&entry.task);
  }
  // Tasks that share a position are ordered by id, so the result does not depend on how the map
  // iterates.
  std::sort(live.begin(), live.end(),
            [](const auto* a, const auto* b) { return std::tie(a->position, a->id) < std::tie(b->position, b->id); });
  std::vector<std::string> ids;
  for (const auto* task : live) ids.push_back(task->id);
  return ids;
}

// Includes deleted tasks, marked as such. Both the reservation in require_v2_board and the
// placement in compose_edit ask for the next position through this list, which keeps their answers
// alike.
std::vector<BoardTaskPosition> positions_of(const TaskSyncV2BoardState& state) {
  std::vector<BoardTaskPosition> positions;
  positions.reserve(state.size());
  for (const auto& [id, entry] : state) positions.push_back({entry.task.position, entry.task.tombstone});
  return positions;
}

// One position operation of `id` to `position`.
Result<void, std::string> move_task(BoardMutation& mutation, const std::string& id, std::string position,
                                    std::int64_t now) {
  // `at` throws for an unknown id, so callers pass only ids taken from the board's own state.
  const TaskSyncV2StateTask& current = mutation.working().at(id);
  // An otherwise blank task is enough here: the position fields read nothing from it but the
  // update time, and the position comes from the source.
  ProjectTask stamp;
  stamp.updated_at = now;
  const std::string op_id = ids::new_uuid_v4();
  QZ_TRY(std::uint64_t version, mutation.next_version());
  const std::vector<std::string> fields = names(kPositionFieldNames);
  QZ_TRY(TaskSyncV2StateTask next, apply_field_writes(current, {&stamp, std::move(position), std::nullopt, false},
                                                      fields, mutation.device_id(), op_id, version));
  return mutation.add("task.position.set", op_id, std::move(next), fields);
}

// The fixed-width positions of `order`; one operation per task whose
// position changes, in id order.
std::vector<std::pair<std::string, std::string>> renumbered_moves(const TaskSyncV2BoardState& state,
                                                                  const std::vector<std::string>& order) {
  // Tasks that already hold the position of their index are left out, so the result can be shorter
  // than `order`. With three tasks of which the second already holds numbered_position(1), two
  // moves come back.
  std::vector<std::pair<std::string, std::string>> moves;
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::string position = numbered_position(i);
    if (state.at(order[i]).task.position != position) moves.emplace_back(order[i], std::move(position));
  }
  // Ids are unique within an order, so sorting the pairs sorts by id.
  std::sort(moves.begin(), moves.end());
  return moves;
}

// The moves of a new order: one key between the new neighbours when a
// single task moved and a key fits, else the board renumbered.
std::vector<std::pair<std::string, std::string>> reorder_moves(const TaskSyncV2BoardState& state,
                                                               const std::vector<std::string>& current,
                                                               const std::vector<std::string>& target) {
  // `target` must hold the same ids as `current`, each once; reorder_on_shared_board builds it
  // that way. An unchanged order needs no operation.
  if (current == target) return {};
  // Looks for one task whose removal from both orders leaves them equal. With current A B C D and
  // target A D B C, removing A leaves D B C against B C D, but removing D leaves A B C in both, so
  // D is the one that moved and needs a key between A and B.
  for (std::size_t moved = 0; moved < target.size(); ++moved) {
    std::vector<std::string> without_target = target;
    without_target.erase(without_target.begin() + static_cast<std::ptrdiff_t>(moved));
    std::vector<std::string> without_current = current;
    std::erase(without_current, target[moved]);
    if (without_target != without_current) continue;
    // An absent bound means an open end: no lower one when the task is now first, no upper one
    // when it is now last.
    std::optional<std::string> lower;
    std::optional<std::string> upper;
    if (moved > 0) lower = state.at(target[moved - 1]).task.position;
    if (moved + 1 < target.size()) upper = state.at(target[moved + 1]).task.position;
    if (auto key = position_key_between(lower, upper, target[moved])) return {{target[moved], std::move(*key)}};
    // The single moved task is known but no key fits between its neighbours, so trying further
    // candidates is pointless and the whole board is renumbered.
    break;
  }
  return renumbered_moves(state, target);
}

// What an edit changes, one member per possible operation. For a task that is created or restored,
// only `owner` and `assets` matter, since that one operation writes every versioned field.
struct EditCounts {
  // The field names of the patch operation; empty means no patch.
  std::vector<std::string> patch;
  bool workflow = false;
  bool owner = false;
  // The task's new asset references when its files or images changed.
  std::optional<std::vector<TaskSyncV2AssetDescriptor>> assets;
};

// Leaves `assets` unset: require_v2_board fills it after the files have been uploaded.
Result<EditCounts, std::string> changes_of(const std::optional<TaskSyncV2StateTask>& previous,
                                           const ProjectTask& task) {
  EditCounts counts;
  // With nothing to compare against, any owner counts as a new one, so that it is checked like a
  // changed owner.
  if (!previous) {
    counts.owner = !task.owner_membership_id.empty();
    return counts;
  }
  counts.patch = diff_patch_fields(previous->task, task);
  QZ_TRY(counts.workflow, workflow_fields_changed(previous->task, task));
  counts.owner = previous->task.owner_membership_id != task.owner_membership_id;
  return counts;
}

// The edit's operations in their order: create or restore, else patch,
// workflow, assignment.
Result<void, std::string> compose_edit(BoardMutation& mutation, const std::optional<TaskSyncV2StateTask>& previous,
                                       const EditCounts& counts, const ProjectTask& task, std::int64_t now) {
  // Creating and restoring list every versioned field, whatever the edit touched.
  const std::vector<std::string> all(kVersionedTaskFields.begin(), kVersionedTaskFields.end());
  if (!previous || previous->task.tombstone) {
    std::string position;
    if (previous) {
      // A restored task returns to the position it had when it was deleted.
      position = previous->task.position;
    } else {
      std::optional<std::string> after = next_shared_task_position(positions_of(mutation.working()), task.id);
      if (!after) {
        // No key fits after the last task: renumber in the same edit.
        const std::vector<std::string> order = board_order(mutation.working());
        // The list of moves is complete before the loop starts, so the operations added inside it
        // cannot alter which tasks are moved.
        for (auto& [id, renumbered] : renumbered_moves(mutation.working(), order)) {
          QZ_TRY_VOID(move_task(mutation, id, std::move(renumbered), now));
        }
        // The renumbered tasks hold indexes 0 to size - 1, so the new one takes the next: with
        // three live tasks they get 0, 1 and 2, and it gets 3.
        after = numbered_position(order.size());
      }
      position = std::move(*after);
    }
    const std::string op_id = ids::new_uuid_v4();
    QZ_TRY(std::uint64_t version, mutation.next_version());
    QZ_TRY(TaskSyncV2StateTask next,
           build_task_projection(task, std::move(position),
                                 counts.assets.value_or(std::vector<TaskSyncV2AssetDescriptor>{}), mutation.device_id(),
                                 op_id, version));
    if (!previous) return mutation.add("task.create", op_id, std::move(next), all);
    // Checked before the addition below, which would otherwise wrap round to 0.
    if (previous->task.generation == std::numeric_limits<std::uint64_t>::max()) {
      return fail(std::string("The shared task generation is exhausted."));
    }
    // A restore starts a new generation of the task, one above the deleted one, and the operation
    // also carries the generation it replaces: deleted at 2, the task comes back at 3 and 2 is
    // passed along.
    next.task.generation = previous->task.generation + 1;
    return mutation.add("task.restore", op_id, std::move(next), all, previous->task.generation);
  }
  // Adds one operation to an existing task. It looks the task up in the working state each time
  // instead of starting from `previous`, so that an assignment, say, builds on the patch added
  // just before it and does not undo its fields.
  auto write = [&](std::string_view op_class, std::vector<std::string> fields, const FieldSource& source,
                   std::string_view gone) -> Result<void, std::string> {
    const auto current = mutation.working().find(task.id);
    if (current == mutation.working().end()) return fail(std::string(gone));
    const std::string op_id = ids::new_uuid_v4();
    QZ_TRY(std::uint64_t version, mutation.next_version());
    // Reads `fields` here, before the return below moves the list into the mutation.
    QZ_TRY(TaskSyncV2StateTask next,
           apply_field_writes(current->second, source, fields, mutation.device_id(), op_id, version));
    return mutation.add(op_class, op_id, std::move(next), std::move(fields));
  };
  // Position and status time may stay empty because neither the patch nor the assignment lists
  // those fields.
  const FieldSource edited{&task, std::nullopt, std::nullopt, false};
  if (!counts.patch.empty()) {
    QZ_TRY_VOID(write("task.fields.patch", counts.patch, edited,
                      "The shared task disappeared during local mutation preparation."));
  }
  if (counts.workflow) {
    // Guards the cast below, which would turn a negative time into a huge unsigned one.
    if (now < 0) return fail(std::string("A task has an invalid status change time for encrypted sharing."));
    // Writes the whole workflow group and sets the status change time to `now`, even if only the
    // completion note or percentage differs.
    QZ_TRY_VOID(write("task.workflow.set", names(kWorkflowFieldNames),
                      {&task, std::nullopt, static_cast<std::uint64_t>(now), false},
                      "The shared task disappeared during local mutation preparation."));
  }
  if (counts.owner) {
    QZ_TRY_VOID(write("task.assignment.set", names(kAssignmentFieldNames), edited,
                      "The shared task disappeared during assignment preparation."));
  }
  // Tests whether a list is present, not whether it has entries: an empty list is written too, and
  // that is how removing a task's last file reaches the board.
  if (counts.assets) {
    QZ_TRY_VOID(write("task.assets.set", names(kAssetFieldNames),
                      {&task, std::nullopt, std::nullopt, false, counts.assets},
                      "The shared task disappeared during attachment preparation."));
  }
  return {};
}

// The new owner must be on the board as the cloud lists it now, at this
// device's generation and key epoch.
boost::asio::awaitable<Result<void, std::string>> check_new_owner(CloudCall call,
                                                                  const storage::SharedTaskBoardBinding& binding,
                                                                  std::string owner) {
  // The roster is fetched afresh, and the owner is accepted only if it agrees with the local
  // binding on both generation and key epoch and lists the owner. If the cloud is at generation 5
  // and this device still at 4, the edit fails even for a listed member.
  QZ_CO_TRY(BoardMemberRoster roster, co_await fetch_board_member_roster(call, binding.shared_project_id));
  // Negative values are refused before the casts, which would turn them into large unsigned
  // numbers.
  if (binding.membership_generation < 0) co_return fail(std::string("The local shared-board generation is invalid."));
  if (roster.membership_generation == static_cast<std::uint64_t>(binding.membership_generation)) {
    if (binding.key_epoch < 0) co_return fail(std::string("The local shared-board key epoch is invalid."));
    const bool listed = std::any_of(roster.members.begin(), roster.members.end(),
                                    [&](const auto& member) { return member.membership_id == owner; });
    if (roster.key_epoch == static_cast<std::uint64_t>(binding.key_epoch) && listed) {
      co_return Result<void, std::string>{};
    }
  }
  // An outdated generation, an outdated key epoch and an unlisted owner all end here with the same
  // message.
  co_return fail(
      std::string("Choose an active participant as the task owner, then try again after the board synchronizes."));
}

// The task's files and images encrypted under the board's current epoch key
// and sent to the board's asset store; their references in id order. Every
// file is sent again: the new list replaces the board's whole.
boost::asio::awaitable<Result<std::vector<TaskSyncV2AssetDescriptor>, std::string>> publish_task_media(
    CloudCall call, const EditableBoard& board, const ProjectTask& task) {
  // `board` is held by reference across the awaits below, so the caller must keep it alive and
  // unmoved until this finishes.
  const storage::SharedTaskBoardBinding& binding = board.binding;
  // Captures copies of the key, the binding and the task, because the encryption runs as a
  // blocking step away from this coroutine.
  auto seal = [epoch_key = board.signer.epoch_key, binding, task] {
    return collect_task_attachments(epoch_key, {binding.shared_project_id, binding.key_epoch}, task.id, task.images,
                                    task.attachments);
  };
  QZ_CO_TRY(std::vector<EncryptedTaskAsset> sealed, co_await blocking_step(std::move(seal)));
  std::vector<TaskSyncV2AssetDescriptor> descriptors;
  // The board gets only each file's id and key epoch; the encrypted content goes to the asset
  // store.
  for (const EncryptedTaskAsset& asset : sealed) descriptors.push_back({asset.asset_id, asset.key_epoch});
  std::sort(descriptors.begin(), descriptors.end(),
            [](const auto& a, const auto& b) { return a.asset_id < b.asset_id; });
  // Without files there is nothing to upload, and the empty list returned is still a valid result:
  // it clears the references on the board.
  if (sealed.empty()) co_return descriptors;
  const AssetUploadTarget target{AssetUploadFamily::kBoard, binding.shared_project_id, board.signer.device_id,
                                 static_cast<std::uint64_t>(binding.membership_generation),
                                 static_cast<std::uint64_t>(binding.key_epoch)};
  // The references are returned only after the upload has succeeded, so a failed upload ends the
  // edit before any operation names these files.
  QZ_CO_TRY_VOID(co_await upload_encrypted_assets(call, target, sealed));
  co_return descriptors;
}

// What an edit reads before it composes anything.
struct EditInputs {
  // Absent when the folder has no editable shared board; the stored row is then not read at all.
  std::optional<EditableBoard> board;
  // The row as it stood before the edit, or absent if the database has none.
  std::optional<ProjectTask> stored;
};

Result<EditInputs, std::string> read_edit_inputs(TaskShareContext context, storage::Database& database,
                                                 const std::string& board_path, const std::string& task_id) {
  EditInputs inputs;
  QZ_TRY(inputs.board, load_editable_board_context(context, database, board_path));
  if (!inputs.board) return inputs;
  auto stored = project_tasks::get_project_task(database, task_id);
  if (!stored) return fail("Failed to read task media before sharing: " + stored.error().display());
  inputs.stored = std::move(*stored);
  return inputs;
}

constexpr std::string_view kReserveSequencesFailure = "Failed to reserve task-sync sequence numbers: ";

// Composes and commits one mutation on the blocking pool. The rewrite keeps
// every row's device-local columns as stored, but for an edit the edited
// task's own images and attachments.
template <class Compose>
boost::asio::awaitable<Result<std::vector<ProjectTask>, std::string>> commit_mutation(
    std::shared_ptr<storage::Database> database, EditableBoard board, std::int64_t count, Compose compose,
    std::optional<ProjectTask> edited, std::int64_t now, std::string_view reserve_failure) {
  // The step owns everything it uses. It is mutable because it moves the state out of the board
  // and the row out of `edited`'s neighbours is never needed again after the commit.
  auto step = [database, board = std::move(board), count, compose = std::move(compose), edited = std::move(edited),
               now, reserve_failure]() mutable -> Result<std::vector<ProjectTask>, std::string> {
    QZ_TRY(std::vector<std::int64_t> sequences,
           free_board_sequences(*database, board.binding, board.signer.device_id, count, reserve_failure));
    // The state moves into the mutation here, so `compose` must read tasks through
    // mutation.working() and not through the board.
    BoardMutation mutation(board, std::move(board.state), board.signer, std::move(sequences));
    // A failure while composing returns before commit is called.
    QZ_TRY_VOID(compose(mutation));
    QZ_TRY(LocalTaskMediaMap media, read_shared_task_media(*database, board.binding.board_path));
    if (edited) {
      // Creates the entry when the task has no row yet, so a new task's files are stored as well.
      // Reorders and deletions pass no edited task and skip this.
      LocalTaskMedia& own = media[edited->id];
      own.images = edited->images;
      own.attachments = edited->attachments;
    }
    return mutation.commit(*database, media, now);
  };
  co_return co_await blocking_step(std::move(step));
}

}  // namespace

// Saves one task, whether it is new, changed or deleted before. A default result means the folder
// has no shared board, and otherwise the result carries the row as now stored. The steps run from
// local reading and comparing, through the cloud checks and the upload, to the local commit, so a
// refused owner or a failed upload leaves the database without the edit.
boost::asio::awaitable<Result<SharedBoardEdit, std::string>> require_v2_board(
    TaskShareContext context, std::shared_ptr<storage::Database> database, ProjectTask task, std::int64_t now) {
  auto read = [context, database, path = task.project_path, id = task.id] {
    return read_edit_inputs(context, *database, path, id);
  };
  QZ_CO_TRY(EditInputs inputs, co_await blocking_step(std::move(read)));
  if (!inputs.board) co_return SharedBoardEdit{};
  // Runs only once a board is known, so tasks in folders that are not shared are not held to the
  // rules for sharing.
  QZ_CO_TRY_VOID(validate_shareable_task(task));
  EditableBoard& board = *inputs.board;
  std::optional<TaskSyncV2StateTask> previous;
  // Copied, not referenced: the board is moved into the commit step later, while the compose
  // callback still needs the earlier state.
  if (const auto found = board.state.find(task.id); found != board.state.end()) previous = found->second;
  QZ_CO_TRY(EditCounts counts, changes_of(previous, task));
  // Stands first in the test below because that test ends by dereferencing `previous`, which may
  // be absent when this is true.
  const bool creates = !previous || previous->task.tombstone;
  // The row keeps this device's own copies of the task's files and images,
  // the board only their encrypted references: files count as changed when
  // the row is missing or differs from the edit, and when the row holds
  // files the board does not list (they were never published). A new or
  // restored task always counts as new files (none at the least).
  const bool assets_changed = creates || !inputs.stored || inputs.stored->images != task.images ||
                              inputs.stored->attachments != task.attachments ||
                              (has_media(*inputs.stored) && previous->task.shared_assets.empty());
  // Must match what compose_edit adds. A changed title and a new owner make 2, one patch and one
  // assignment; a creation or restore makes 1 however many fields it sets.
  const std::int64_t operations = creates ? 1
                                          : (counts.patch.empty() ? 0 : 1) + (counts.workflow ? 1 : 0) +
                                                (counts.owner ? 1 : 0) + (assets_changed ? 1 : 0);
  // Nothing the board holds changed: the stored row stands as it is, and
  // what else the edit carries (its order, its completing session) is not
  // stored.
  if (operations == 0) co_return SharedBoardEdit{true, std::move(inputs.stored)};
  // A new owner and changed files need the cloud: the session is awaited
  // once and its failure is the edit's, before anything is sent, reserved
  // or stored.
  std::optional<CloudCall> call;
  // One session serves both the owner check and the upload. Because a created or restored task
  // always counts as having new files, it needs the session even if it carries none.
  if (counts.owner || assets_changed) {
    QZ_CO_TRY(CloudCall session, co_await begin_cloud_call(context));
    call = std::move(session);
  }
  if (counts.owner) {
    if (call->access_token.empty()) {
      co_return fail(std::string("Quillarbor Cloud authentication is required to assign a task owner."));
    }
    // Clearing the owner or choosing this device's own membership needs no look at the roster.
    if (!task.owner_membership_id.empty() && task.owner_membership_id != board.binding.membership_id) {
      QZ_CO_TRY_VOID(co_await check_new_owner(*call, board.binding, task.owner_membership_id));
    }
  }
  if (assets_changed) {
    if (call->access_token.empty()) {
      co_return fail(std::string("Quillarbor Cloud authentication is required to share task files."));
    }
    // Fills in the list that compose_edit writes, either within the create or restore or as an
    // assets operation of its own.
    QZ_CO_TRY(counts.assets, co_await publish_task_media(*call, board, task));
  }
  // A creation after a last position that leaves no room renumbers the
  // board in the same edit: one more number per moved task.
  std::int64_t reserve = operations;
  // Only a task the board has never held can need this, since a restored one keeps its position.
  // With five live tasks of which two already hold their numbered position, 1 + 3 = 4 numbers are
  // reserved. The state must be read here, before the board is moved into the commit below.
  if (!previous && !next_shared_task_position(positions_of(board.state), task.id)) {
    reserve += static_cast<std::int64_t>(renumbered_moves(board.state, board_order(board.state)).size());
  }
  // Holds copies, as the callback runs later inside the blocking step; `counts` is captured after
  // its assets have been filled in.
  auto compose = [previous, counts, task, now](BoardMutation& mutation) {
    return compose_edit(mutation, previous, counts, task, now);
  };
  QZ_CO_TRY(std::vector<ProjectTask> rows, co_await commit_mutation(database, std::move(board), reserve,
                                                                    std::move(compose), task, now,
                                                                    kReserveSequencesFailure));
  // The commit returns a list of rows, from which the edited task's is picked by id.
  for (ProjectTask& row : rows) {
    if (row.id == task.id) co_return SharedBoardEdit{true, std::move(row)};
  }
  // The edit was committed to the shared board, but no returned row has the task's id, so the
  // result carries none.
  co_return SharedBoardEdit{true, std::nullopt};
}

// Returns false when the folder has no shared board, and true when the order was stored or already
// stood.
boost::asio::awaitable<Result<bool, std::string>> reorder_on_shared_board(TaskShareContext context,
                                                                          std::shared_ptr<storage::Database> database,
                                                                          std::string board_path,
                                                                          std::vector<std::string> ordered_ids,
                                                                          std::int64_t now) {
  auto read = [context, database, board_path] { return load_editable_board_context(context, *database, board_path); };
  QZ_CO_TRY(std::optional<EditableBoard> board, co_await blocking_step(std::move(read)));
  if (!board) co_return false;
  const std::vector<std::string> current = board_order(board->state);
  std::vector<std::string> target;
  // Ids that are unknown, deleted or repeated are skipped, and the first mention counts. On a
  // board A B C D, a request for C X A C becomes C A.
  for (const std::string& id : ordered_ids) {
    if (std::find(current.begin(), current.end(), id) != current.end() &&
        std::find(target.begin(), target.end(), id) == target.end()) {
      target.push_back(id);
    }
  }
  // Live tasks the request left out follow in their present order, so the example ends as C A B D.
  // The result holds each live task exactly once, as reorder_moves needs.
  for (const std::string& id : current) {
    if (std::find(target.begin(), target.end(), id) == target.end()) target.push_back(id);
  }
  auto moves = reorder_moves(board->state, current, target);
  if (moves.empty()) co_return true;
  // Counted before the moves are handed to the callback, which leaves the local list empty. Each
  // move is one operation.
  const auto count = static_cast<std::int64_t>(moves.size());
  auto compose = [moves = std::move(moves), now](BoardMutation& mutation) -> Result<void, std::string> {
    for (const auto& [id, position] : moves) QZ_TRY_VOID(move_task(mutation, id, position, now));
    return {};
  };
  QZ_CO_TRY_VOID(co_await commit_mutation(database, std::move(*board), count, std::move(compose), std::nullopt, now,
                                          kReserveSequencesFailure));
  co_return true;
}

// Returns false when the task has no local row or its folder no shared board, and true once the
// task is deleted on the board.
boost::asio::awaitable<Result<bool, std::string>> delete_on_shared_board(TaskShareContext context,
                                                                         std::shared_ptr<storage::Database> database,
                                                                         std::string task_id, std::int64_t now) {
  auto read = [context, database, task_id]() -> Result<std::optional<EditableBoard>, std::string> {
    // The stored row is read first because only it tells which folder, and so which board, the
    // task belongs to.
    auto stored = project_tasks::get_project_task(*database, task_id);
    if (!stored) return fail("Failed to load the task to delete: " + stored.error().display());
    if (!*stored) return std::optional<EditableBoard>{};
    return load_editable_board_context(context, *database, (*stored)->project_path);
  };
  QZ_CO_TRY(std::optional<EditableBoard> board, co_await blocking_step(std::move(read)));
  if (!board) co_return false;
  // A row of the folder that the verified board does not hold cannot become
  // a signed deletion; answering success would leave it listed.
  const auto found = board->state.find(task_id);
  if (found == board->state.end()) {
    co_return fail(std::string("The task is missing from the verified shared-board state."));
  }
  // Already deleted: a second deletion would only use up another sequence number and version.
  if (found->second.task.tombstone) co_return true;
  auto compose = [task_id, now](BoardMutation& mutation) -> Result<void, std::string> {
    // Supplies just the update time; the deletion mark comes from the source below.
    ProjectTask stamp;
    stamp.updated_at = now;
    const std::string op_id = ids::new_uuid_v4();
    QZ_TRY(std::uint64_t version, mutation.next_version());
    const std::vector<std::string> fields = names(kDeleteFieldNames);
    // Only the tombstone and the update time are written. The task keeps its position and
    // generation, which compose_edit reads if the task is restored later.
    QZ_TRY(TaskSyncV2StateTask next,
           apply_field_writes(mutation.working().at(task_id), {&stamp, std::nullopt, std::nullopt, true}, fields,
                              mutation.device_id(), op_id, version));
    return mutation.add("task.delete", op_id, std::move(next), fields);
  };
  // Exactly one operation: the remaining tasks keep their positions, since a gap does not disturb
  // their order.
  QZ_CO_TRY_VOID(co_await commit_mutation(database, std::move(*board), 1, std::move(compose), std::nullopt, now,
                                          "Failed to reserve a task-sync sequence number: "));
  co_return true;
}

}  // namespace qz::remote
