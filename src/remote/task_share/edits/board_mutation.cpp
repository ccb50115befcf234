/*
 * Composes local edits of a shared board as sealed, signed operations and stores them together
 * with the state they produce. load_editable_board_context yields a binding, keys and a state
 * whose counters agree; free_board_sequences looks up the numbers to use; BoardMutation::add then
 * merges operations one after another into a working copy, and commit writes the result. Until
 * commit succeeds no part of the edit is stored, so a mutation that failed halfway can simply be
 * dropped.
 */
#include "remote/task_share/edits/board_mutation.hpp"

#include <algorithm>
#include <utility>

#include "core/app_error.hpp"
#include "remote/store/shared_board_projection.hpp"
#include "remote/store/task_sync_journal.hpp"
#include "remote/task_share/engine/board_capacity.hpp"
#include "remote/task_share/engine/board_merge.hpp"
#include "remote/task_share/engine/local_board_state.hpp"
#include "remote/task_share/engine/sealed_operation.hpp"
#include "remote/task_share/shared_board_rows.hpp"

namespace qz::remote {
namespace {

using storage::SharedTaskBoardBinding;

constexpr std::string_view kNeedsState =
    "This shared task board needs a current synchronized state before editing tasks.";

}  // namespace

Result<std::optional<EditableBoard>, std::string> load_editable_board_context(TaskShareContext context,
                                                                              storage::Database& database,
                                                                              std::string_view board_path) {
  auto bindings = storage::load_shared_task_boards(database);
  if (!bindings) return fail("Failed to read task-board sharing state: " + bindings.error().display());
  // The folder's binding in whatever state it is: one that has ended still
  // keeps the folder off the plain task list.
  const auto found = std::find_if(bindings->begin(), bindings->end(), [&](const SharedTaskBoardBinding& binding) {
    return binding.board_path == board_path;
  });
  // No binding is a success with an empty value, so the caller can tell an unshared folder from a
  // shared one that refuses the edit.
  if (found == bindings->end()) return std::optional<EditableBoard>{};
  QZ_TRY_VOID(validate_shared_board_row(*found));
  if (found->state != "active") {
    return fail(std::string(
        "This shared task board is not active. Complete its key setup or reconnect it before editing tasks."));
  }
  QZ_TRY(cloud::CloudAccount account, context.session.load_stored_cloud_identity());
  QZ_TRY(BoardSigner signer, load_board_signer(context, account.account_id, *found));
  auto stored = remote::load_task_sync_reconstruction(database, found->shared_project_id);
  if (!stored) return fail("Failed to read the local task-sync reconstruction: " + stored.error().display());
  if (!*stored) {
    return fail(std::string(
        "This shared task board has no verified local synchronization state. Reconnect it before editing tasks."));
  }
  const remote::TaskSyncReconstructionState& row = **stored;
  // All three counters must match: a state at high water 41 beside a binding at 42 is refused,
  // since the commit would label that state with the binding's counters.
  if (row.high_water != found->last_server_sequence || row.membership_generation != found->membership_generation ||
      row.key_epoch != found->key_epoch) {
    return fail(std::string(kNeedsState));
  }
  // A stored state that no longer reads as its own canonical snapshot is
  // named as such: a refresh that finds the same text would not help.
  QZ_TRY(TaskSyncV2BoardState state,
         load_reconstruction_state(
             {row.shared_project_id, row.canonical_state, row.high_water, row.membership_generation, row.key_epoch}));
  // The canonical text travels beside the parsed state because commit hands it to the store as the
  // text the edit started from.
  return std::optional<EditableBoard>{EditableBoard{*found, std::move(signer), row.canonical_state, std::move(state)}};
}

Result<BoardSigner, std::string> load_board_signer(TaskShareContext context, const std::string& account_id,
                                                   const SharedTaskBoardBinding& binding) {
  QZ_TRY(std::string device_id, context.credentials.registered_device_id(account_id));
  QZ_TRY(TaskSyncSigningKey signing, context.credentials.signing_key(account_id));
  // Checked before the cast below, where -1 would turn into a huge unsigned epoch.
  if (binding.key_epoch < 0) return fail(std::string("The local shared-board key epoch is invalid."));
  QZ_TRY(Key32 epoch_key, context.credentials.load_board_epoch_key(account_id, binding.shared_project_id,
                                                                   static_cast<std::uint64_t>(binding.key_epoch)));
  return BoardSigner{std::move(device_id), epoch_key, signing.seed};
}

Result<std::vector<std::int64_t>, std::string> free_board_sequences(storage::Database& database,
                                                                       const SharedTaskBoardBinding& binding,
                                                                       std::string_view device_id, std::int64_t count,
                                                                       std::string_view failure) {
  // Peeking claims nothing; a caller that never commits uses up no numbers.
  auto reserved = remote::peek_actor_sequences(database, binding.shared_project_id, device_id, count);
  if (!reserved) return fail(std::string(failure) + reserved.error().display());
  // A shorter list is refused whole: with 3 numbers asked for and 2 left, none is handed out.
  if (reserved->size() != static_cast<std::size_t>(count)) {
    return fail(std::string("Task-sync actor sequence is exhausted."));
  }
  return std::move(*reserved);
}

// Holds `board` by reference, so the EditableBoard must outlive the mutation; working state,
// signer and numbers are owned.
BoardMutation::BoardMutation(const EditableBoard& board, TaskSyncV2BoardState working, BoardSigner signer,
                             std::vector<std::int64_t> actor_sequences)
    : board_(board),
      signer_(std::move(signer)),
      actor_sequences_(std::move(actor_sequences)),
      working_(std::move(working)) {}

Result<void, std::string> BoardMutation::add(std::string_view op_class, const std::string& op_id,
                                             TaskSyncV2StateTask next, std::vector<std::string> fields,
                                             std::optional<std::uint64_t> previous_generation) {
  // The count of queued operations is also the index of the next number: with {7, 8} the first add
  // takes 7, the second 8, and a third is refused.
  if (operations_.size() >= actor_sequences_.size()) {
    return fail(std::string("Task-sync actor sequence is exhausted."));
  }
  const SharedTaskBoardBinding& binding = board_.binding;
  TaskSyncV2EventPayload payload{std::move(next.task), std::move(next.field_writers), std::move(fields),
                                 previous_generation};
  QZ_TRY(TaskSyncV2Event event, build_local_task_event(binding.shared_project_id, signer_.device_id, op_id,
                                                       {binding.membership_generation, binding.key_epoch,
                                                        actor_sequences_[operations_.size()]},
                                                       op_class, std::move(payload)));
  // Sealed before the merge, so a signing or sealing failure leaves the working state as it was.
  QZ_TRY(remote::QueuedTaskSyncOperation sealed,
         seal_signed_operation(event, signer_.epoch_key, signer_.signing_seed));
  auto merged = apply_operation_to_state(working_, event);
  // A merge error and an outcome other than applied read alike; nothing is queued then, so the
  // operation count, and with it the next sequence number, does not advance.
  if (!merged || *merged != MergeOutcome::kApplied) {
    return fail(std::string("The shared task mutation is stale against the local synchronized state."));
  }
  operations_.push_back(std::move(sealed));
  return {};
}

Result<std::vector<project_tasks::ProjectTask>, std::string> BoardMutation::commit(storage::Database& database,
                                                                             const LocalTaskMediaMap& media,
                                                                             std::int64_t now) {
  const SharedTaskBoardBinding& binding = board_.binding;
  // The counters stay the binding's: local operations are still waiting in the outbox, so the edit
  // moves neither the cursor, the generation nor the epoch.
  const TaskSyncV2Snapshot snapshot =
      snapshot_of_state(binding.shared_project_id, static_cast<std::uint64_t>(binding.last_server_sequence),
                        static_cast<std::uint64_t>(binding.membership_generation),
                        static_cast<std::uint64_t>(binding.key_epoch), working_);
  // A state past its one frame could take no further edit or application;
  // the encoding refuses it, and the capacity check then names the sizes.
  auto canonical = canonical_state_bytes(snapshot);
  if (!canonical) {
    // Returns the size message when capacity is the cause; if that check passes, the encoder's own
    // error is given instead.
    QZ_TRY_VOID(require_board_capacity(snapshot));
    return fail(std::move(canonical.error()));
  }
  // The rows come from the merged state, with `media` supplying the columns it does not hold; a
  // failure here still precedes the write.
  QZ_TRY(std::vector<project_tasks::ProjectTask> rows, rebuild_local_board_tasks(working_, binding.board_path, media));
  const remote::TaskSyncReconstructionState state{
      binding.shared_project_id,     std::move(*canonical), binding.last_server_sequence,
      binding.membership_generation, binding.key_epoch,    now};
  auto saved =
      remote::persist_local_board_mutation(database, binding, rows, state, {operations_, now}, board_.canonical_state);
  if (!saved) return fail("Failed to atomically save the shared task mutation: " + saved.error().display());
  // Remembered only after the save, so the state kept in memory cannot get ahead of the stored
  // one.
  remember_reconstruction_state(
      {state.shared_project_id, state.canonical_state, state.high_water, state.membership_generation, state.key_epoch},
      std::move(working_));
  return rows;
}

}  // namespace qz::remote
