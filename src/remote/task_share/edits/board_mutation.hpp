#pragma once
// A local change of a shared board: the board's editable context (binding,
// verified state and the text it was read as), the operations composed one
// by one against a working copy of the state, and the one commit that
// stores the new state, the folder's rewritten task rows and the operations
// as pending outbox rows. The commit is refused when another edit or an
// inbox application stored a new state since the context was read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "project_tasks/store/project_tasks.hpp"
#include "remote/store/task_sync_records.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"
#include "remote/task_share/edits/shared_task_changes.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/decrypted_board_rows.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "storage/records/shared_board_bindings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

// What this device signs and seals with.
struct BoardSigner {
  std::string device_id;
  Key32 epoch_key;
  Key32 signing_seed;
};

struct EditableBoard {
  storage::SharedTaskBoardBinding binding;
  BoardSigner signer;
  std::string canonical_state;
  TaskSyncV2BoardState state;
};

// Blocking: the folder's binding with this device's signing keys and the
// board's verified state; none when no binding names the folder. A binding
// in any other state than active (a left or revoked one included) refuses
// the edit, as do a missing task-sync identity or key, and a stored state
// that does not match the binding. The keys are loaded before the state.
[[nodiscard]] Result<std::optional<EditableBoard>, std::string> load_editable_board_context(
    TaskShareContext context, storage::Database& database, std::string_view board_path);

// Blocking: the signed-in account's device id, signing key and the board's
// epoch key at the binding's key epoch.
[[nodiscard]] Result<BoardSigner, std::string> load_board_signer(TaskShareContext context,
                                                                 const std::string& account_id,
                                                                 const storage::SharedTaskBoardBinding& binding);

class BoardMutation {
 public:
  // `working` is the board's state to start from (the board's own, moved in
  // by a caller that has no further use for it).
  BoardMutation(const EditableBoard& board, TaskSyncV2BoardState working, BoardSigner signer,
                std::vector<std::int64_t> actor_sequences);

  [[nodiscard]] const TaskSyncV2BoardState& working() const { return working_; }
  [[nodiscard]] const std::string& device_id() const { return signer_.device_id; }
  [[nodiscard]] Result<std::uint64_t, std::string> next_version() const { return next_board_version(working_); }

  // Seals and signs the operation making `next` of class `op_class`, merges it
  // into the working copy ("The shared task mutation is stale against the
  // local synchronized state." when it does not apply) and queues it.
  // `op_id` must be the writer stamp of `next`'s changed fields.
  [[nodiscard]] Result<void, std::string> add(std::string_view op_class, const std::string& op_id,
                                              TaskSyncV2StateTask next, std::vector<std::string> fields,
                                              std::optional<std::uint64_t> previous_generation = std::nullopt);

  [[nodiscard]] std::size_t size() const { return operations_.size(); }

  // The commit; the folder's new rows. `media` is the device-local columns
  // to keep (the edited task's own, for an edit). A committed mutation is
  // spent: its working state is handed on as the board's remembered state.
  [[nodiscard]] Result<std::vector<project_tasks::ProjectTask>, std::string> commit(storage::Database& database,
                                                                              const LocalTaskMediaMap& media,
                                                                              std::int64_t now);

 private:
  const EditableBoard& board_;
  BoardSigner signer_;
  std::vector<std::int64_t> actor_sequences_;
  TaskSyncV2BoardState working_;
  std::vector<remote::QueuedTaskSyncOperation> operations_;
};

// `count` actor sequence numbers of this device on the board, as they are
// free now; the commit claims them in the same transaction that queues the
// operations, so an edit makes one durable commit. A store failure reads
// `failure` followed by the store's text.
[[nodiscard]] Result<std::vector<std::int64_t>, std::string> free_board_sequences(
    storage::Database& database, const storage::SharedTaskBoardBinding& binding, std::string_view device_id,
    std::int64_t count, std::string_view failure);

}  // namespace qz::remote
