#pragma once
// TaskShareState: what the shared task-board commands call, and what the
// task-list commands hand a list on a shared board to; one object registered
// among the managed state objects and built on the open main database. It is
// the one owner of the task share's state, so the database it is built on
// travels with the rest of that state rather than in a second object.
//
// The task_share folder: `crypto/` the canonical encodings, digests, keys,
// frames and envelopes; `records/` the closed plaintext records; `engine/` the
// schema, operations, signed headers, merge and the kept board state;
// `client/` the task-sync request client; `credentials/` this desktop's
// task-sync identities, project roots and epoch keys; `membership/` the cloud's
// membership wires, device registration, key requests, invitations, people
// listings and the owner's key distribution, with the context the steps share
// (`task_share_context`); `sharing/` a folder's first board state and the
// share creation; `sync/` the editor bootstrap and the inbox; `assets/` task
// files as encrypted assets; `edits/` the task-list hand-over, the outbox
// flush, member removal and the ends of a share; the root: the binding lookup
// and check, operation shells, position keys, the share lists and the key
// states expected after a removal.
//
// What it keeps between calls: the process's cloud session and this
// process's task-sync credentials (each with its own locks, described in the
// remote README), the folder downloaded shared files are kept in, one
// awaitable lock per folder being shared (held by a creation from the read of
// the folder's binding to the install of the new one) and one per board (held
// by that board's editor bootstrap, inbox sync, outbox flush, unshare, leave,
// member removal and rotation finish, taken before anything else of the
// call). The tables of both lock sets are leaves held for one look-up. Local
// edits take neither lock: their commit refuses a board state that moved since
// it was read. Beyond these it needs no lock or strand: its calls run side by
// side and meet in these locks and in the database.
//
// The steps run their database and credential work on the blocking pool; a
// step that does not complete answers "Could not access in-memory task-sync
// credentials.". The list of this device's boards runs on the pool too; a job
// that does not complete answers "The database task could not be completed:
// ...".

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "project_tasks/store/project_tasks.hpp"
#include "remote/cloud/cloud_session.hpp"
#include "remote/task_share/credentials/task_sync_credentials.hpp"
#include "remote/task_share/edits/outbox_flush.hpp"
#include "remote/task_share/edits/shared_task_edits.hpp"
#include "remote/task_share/membership/membership_wires.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "remote/task_share/share_lists.hpp"
#include "remote/task_share/sharing/board_path_locks.hpp"
#include "remote/task_share/task_share_records.hpp"
#include "storage/records/shared_board_bindings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

class TaskShareState {
 public:
  explicit TaskShareState(storage::Database& database);
  TaskShareState(const TaskShareState&) = delete;
  TaskShareState& operator=(const TaskShareState&) = delete;

  // Membership over the cloud alone.
  boost::asio::awaitable<Result<TaskShareKeyRequestOutcome, std::string>> request_key(std::string shared_project_id);
  boost::asio::awaitable<Result<void, std::string>> invite_member(std::string shared_project_id, std::string email);
  boost::asio::awaitable<Result<void, std::string>> cancel_invitation(std::string shared_project_id,
                                                                      std::string invitation_id);
  boost::asio::awaitable<Result<std::vector<CloudTaskShareMember>, std::string>> list_people(
      std::string shared_project_id);
  boost::asio::awaitable<Result<std::vector<CloudTaskShareMember>, std::string>> list_members(
      std::string shared_project_id);

  // Membership with this device's bindings.
  boost::asio::awaitable<Result<std::vector<CloudTaskShareParticipant>, std::string>> list_participants(
      std::string shared_project_id);
  boost::asio::awaitable<Result<std::uint64_t, std::string>> complete_pending_connections(
      std::string shared_project_id);

  // The cloud's boards of the signed-in account, and the boards stored on
  // this device.
  boost::asio::awaitable<Result<std::vector<CloudTaskShare>, std::string>> list_cloud_shares();
  boost::asio::awaitable<Result<std::vector<storage::SharedTaskBoardBinding>, std::string>> list_local_boards();

  // Sharing a folder, joining a board and keeping it in step.
  boost::asio::awaitable<Result<storage::SharedTaskBoardBinding, std::string>> create_share(std::string board_path);
  boost::asio::awaitable<Result<storage::SharedTaskBoardBinding, std::string>> bootstrap_editor(
      std::string shared_project_id);
  boost::asio::awaitable<Result<TaskShareInboxSyncResult, std::string>> sync_inbox(std::string shared_project_id);
  boost::asio::awaitable<Result<TaskShareOutboxFlushResult, std::string>> flush_outbox(std::string shared_project_id);

  // The ends of a share, its title and its members.
  boost::asio::awaitable<Result<void, std::string>> unshare(std::string shared_project_id);
  boost::asio::awaitable<Result<bool, std::string>> sync_presentation(std::string shared_project_id);
  boost::asio::awaitable<Result<void, std::string>> leave(std::string membership_id);
  boost::asio::awaitable<Result<TaskShareMemberRemovalWire, std::string>> remove_member(std::string shared_project_id,
                                                                                        std::string member_account_id);
  // The removals the cloud confirmed and this device never installed; the
  // number finished.
  boost::asio::awaitable<Result<int, std::string>> finish_pending_rotations();

  // The task-list commands' changes of a list on a shared board: `shared`
  // false (or a false answer) when the list is on no board and the caller
  // writes its own table.
  boost::asio::awaitable<Result<SharedBoardEdit, std::string>> edit_on_board(project_tasks::ProjectTask task,
                                                                             std::int64_t now);
  boost::asio::awaitable<Result<bool, std::string>> reorder_on_board(std::string board_path,
                                                                     std::vector<std::string> ordered_ids,
                                                                     std::int64_t now);
  boost::asio::awaitable<Result<bool, std::string>> delete_on_board(std::string task_id, std::int64_t now);

 private:
  [[nodiscard]] TaskShareContext context() { return {session_, credentials_, asset_root_}; }

  cloud::CloudSessionService& session_;
  TaskSyncCredentials credentials_;
  std::filesystem::path asset_root_;
  BoardPathLocks share_creation_locks_;
  BoardPathLocks board_locks_;
  // Not owned: the steps take the database as a shared pointer so that a job
  // can keep it, and the main database outlives this state and every job
  // started from it.
  std::shared_ptr<storage::Database> database_;
};

}  // namespace qz::remote
