/*
 * Joins each shared-board command to the step that carries it out, adding the state the step
 * needs: the context, the lock sets, the database or a clock. The methods hold no logic of their
 * own and are plain functions, not coroutines: they return the step's awaitable, and the step's
 * result or error text reaches the caller unchanged. An awaitable starts only when it is awaited,
 * by which time the method's parameters and its temporary context are gone, so arguments are moved
 * into the call and a step must hold its own copies.
 */
#include "remote/task_share/task_share_state.hpp"

#include <utility>

#include "platform/dirs/app_paths.hpp"
#include "remote/cloud/credential_vault.hpp"
#include "remote/task_share/edits/board_lifecycle.hpp"
#include "remote/task_share/edits/member_removal.hpp"
#include "remote/task_share/membership/membership_commands.hpp"
#include "remote/task_share/membership/pending_connections.hpp"
#include "remote/task_share/sharing/share_creation.hpp"
#include "remote/task_share/sync/editor_bootstrap.hpp"
#include "remote/task_share/sync/inbox_sync.hpp"
#include "storage/database.hpp"
#include "storage/database_job.hpp"

namespace qz::remote {

using storage::SharedTaskBoardBinding;
using Text = std::string;

// The session is the process's shared one, held by reference. The database pointer is built from
// an empty shared_ptr and a raw address: it points at the database but has no owner count, so
// copies neither delete it nor keep it alive.
TaskShareState::TaskShareState(storage::Database& database)
    : session_(cloud::process_cloud_session()),
      credentials_(cloud::process_credential_vault().store(), cloud::process_credential_vault()),
      database_(std::shared_ptr<void>(), &database) {
  // Only composes the path and creates no folder: a data folder /d gives /d/shared-task-assets/v2.
  // Without a data folder the root stays an empty path.
  if (const auto data = platform::resolve_app_paths().data) asset_root_ = *data / "shared-task-assets" / "v2";
}

boost::asio::awaitable<Result<TaskShareKeyRequestOutcome, Text>> TaskShareState::request_key(Text shared_project_id) {
  return request_task_share_key(context(), std::move(shared_project_id));
}

boost::asio::awaitable<Result<void, Text>> TaskShareState::invite_member(Text shared_project_id, Text email) {
  return invite_task_share_member(context(), std::move(shared_project_id), std::move(email));
}

boost::asio::awaitable<Result<void, Text>> TaskShareState::cancel_invitation(Text shared_project_id,
                                                                             Text invitation_id) {
  return cancel_task_share_invitation(context(), std::move(shared_project_id), std::move(invitation_id));
}

boost::asio::awaitable<Result<std::vector<CloudTaskShareMember>, Text>> TaskShareState::list_people(
    Text shared_project_id) {
  return list_task_share_people(context(), std::move(shared_project_id));
}

boost::asio::awaitable<Result<std::vector<CloudTaskShareMember>, Text>> TaskShareState::list_members(
    Text shared_project_id) {
  return list_task_share_members(context(), std::move(shared_project_id));
}

boost::asio::awaitable<Result<std::vector<CloudTaskShareParticipant>, Text>> TaskShareState::list_participants(
    Text shared_project_id) {
  return list_task_share_participants(context(), std::move(shared_project_id));
}

// Gets the database but no board lock, as do list_participants's neighbours that take only the
// context; the number in the answer comes straight from the step.
boost::asio::awaitable<Result<std::uint64_t, Text>> TaskShareState::complete_pending_connections(
    Text shared_project_id) {
  return complete_pending_editor_connections(context(), database_, std::move(shared_project_id));
}

boost::asio::awaitable<Result<std::vector<CloudTaskShare>, Text>> TaskShareState::list_cloud_shares() {
  // The clock is passed as a function, so the step can read the time while it runs instead of
  // getting a moment fixed before it was awaited.
  return list_cloud_task_shares(context(), database_, &unix_time_seconds);
}

boost::asio::awaitable<Result<std::vector<SharedTaskBoardBinding>, Text>> TaskShareState::list_local_boards() {
  // The one call that uses no context, so it touches neither the session nor the credentials. The
  // lambda captures nothing and works on the database handed to it, so the job holds no pointer to
  // this object.
  return storage::on_database(database_, [](storage::Database& database) { return list_shared_task_boards(database); });
}

boost::asio::awaitable<Result<SharedTaskBoardBinding, Text>> TaskShareState::create_share(Text board_path) {
  // Both lock sets have the same type, so swapping them would still compile. The folder locks come
  // first, the board locks second.
  return create_task_share(context(), share_creation_locks_, board_locks_, database_, std::move(board_path),
                           &unix_time_seconds);
}

boost::asio::awaitable<Result<SharedTaskBoardBinding, Text>> TaskShareState::bootstrap_editor(Text shared_project_id) {
  return bootstrap_task_share_editor(context(), board_locks_, database_, std::move(shared_project_id));
}

boost::asio::awaitable<Result<TaskShareInboxSyncResult, Text>> TaskShareState::sync_inbox(Text shared_project_id) {
  return sync_task_share_inbox(context(), board_locks_, database_, std::move(shared_project_id));
}

boost::asio::awaitable<Result<TaskShareOutboxFlushResult, Text>> TaskShareState::flush_outbox(Text shared_project_id) {
  return flush_task_share_outbox(context(), board_locks_, database_, std::move(shared_project_id));
}

boost::asio::awaitable<Result<void, Text>> TaskShareState::unshare(Text shared_project_id) {
  return unshare_task_share(context(), board_locks_, database_, std::move(shared_project_id));
}

boost::asio::awaitable<Result<bool, Text>> TaskShareState::sync_presentation(Text shared_project_id) {
  return sync_task_share_presentation(context(), database_, std::move(shared_project_id));
}

// Takes a membership id where the other board calls take the shared project id. Both are plain
// strings, so the compiler won't catch a mix-up.
boost::asio::awaitable<Result<void, Text>> TaskShareState::leave(Text membership_id) {
  return leave_task_share(context(), board_locks_, database_, std::move(membership_id));
}

boost::asio::awaitable<Result<TaskShareMemberRemovalWire, Text>> TaskShareState::remove_member(Text shared_project_id,
                                                                                               Text member_account_id) {
  // The board id goes before the account id; both are strings, so their order matters here as
  // well.
  return remove_task_share_member(context(), board_locks_, database_, std::move(shared_project_id),
                                  std::move(member_account_id), &unix_time_seconds);
}

boost::asio::awaitable<Result<int, Text>> TaskShareState::finish_pending_rotations() {
  // The qualifier is needed: inside the class the plain name finds this method first, and the
  // lookup would stop there instead of reaching the free function with its four arguments.
  return remote::finish_pending_rotations(context(), board_locks_, database_, &unix_time_seconds);
}

// The task is taken by value and moved on, so a caller that still needs its own copy must not move
// it in. The time comes from the caller as a value here and in the two calls below, not as a clock
// function.
boost::asio::awaitable<Result<SharedBoardEdit, Text>> TaskShareState::edit_on_board(project_tasks::ProjectTask task,
                                                                                    std::int64_t now) {
  return require_v2_board(context(), database_, std::move(task), now);
}

boost::asio::awaitable<Result<bool, Text>> TaskShareState::reorder_on_board(Text board_path,
                                                                            std::vector<Text> ordered_ids,
                                                                            std::int64_t now) {
  return reorder_on_shared_board(context(), database_, std::move(board_path), std::move(ordered_ids), now);
}

boost::asio::awaitable<Result<bool, Text>> TaskShareState::delete_on_board(Text task_id, std::int64_t now) {
  return delete_on_shared_board(context(), database_, std::move(task_id), now);
}

}  // namespace qz::remote
