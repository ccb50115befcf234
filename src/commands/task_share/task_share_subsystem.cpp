#include "commands/task_share/task_share_subsystem.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "agents/app_state.hpp"
#include "commands/main_database.hpp"
#include "commands/main_database_job.hpp"
#include "core/log/log.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "remote/task_share/edits/board_lifecycle.hpp"
#include "remote/task_share/edits/member_removal.hpp"
#include "remote/task_share/edits/outbox_flush.hpp"
#include "remote/task_share/membership/membership_commands.hpp"
#include "remote/task_share/membership/pending_connections.hpp"
#include "remote/task_share/membership/task_share_context.hpp"
#include "remote/task_share/share_lists.hpp"
#include "remote/task_share/sharing/share_creation.hpp"
#include "remote/task_share/sync/editor_bootstrap.hpp"
#include "remote/task_share/sync/inbox_sync.hpp"

namespace qz::subsystems {
namespace task_share_detail {

using remote::CloudTaskShareMember;
using remote::CloudTaskShareParticipant;
using remote::TaskShareState;
using Text = std::string;

boost::asio::awaitable<Result<remote::TaskShareKeyRequestOutcome, Text>> request_key(TaskShareState& shares,
                                                                                     Text shared_project_id) {
  co_return co_await remote::request_task_share_key(shares.context(), std::move(shared_project_id));
}

boost::asio::awaitable<Result<void, Text>> invite_member(TaskShareState& shares, Text shared_project_id, Text email) {
  co_return co_await remote::invite_task_share_member(shares.context(), std::move(shared_project_id), std::move(email));
}

boost::asio::awaitable<Result<void, Text>> cancel_invitation(TaskShareState& shares, Text shared_project_id,
                                                             Text invitation_id) {
  co_return co_await remote::cancel_task_share_invitation(shares.context(), std::move(shared_project_id),
                                                          std::move(invitation_id));
}

boost::asio::awaitable<Result<std::vector<CloudTaskShareMember>, Text>> list_people(TaskShareState& shares,
                                                                                    Text shared_project_id) {
  co_return co_await remote::list_task_share_people(shares.context(), std::move(shared_project_id));
}

boost::asio::awaitable<Result<std::vector<CloudTaskShareMember>, Text>> list_members(TaskShareState& shares,
                                                                                     Text shared_project_id) {
  co_return co_await remote::list_task_share_members(shares.context(), std::move(shared_project_id));
}

boost::asio::awaitable<Result<std::vector<CloudTaskShareParticipant>, Text>> list_participants(agents::AppState& state,
                                                                                               TaskShareState& shares,
                                                                                               Text shared_project_id) {
  co_return co_await remote::list_task_share_participants(shares.context(), state.database,
                                                          std::move(shared_project_id));
}

boost::asio::awaitable<Result<std::uint64_t, Text>> complete_pending_connections(agents::AppState& state,
                                                                                 TaskShareState& shares,
                                                                                 Text shared_project_id) {
  co_return co_await remote::complete_pending_editor_connections(shares.context(), state.database,
                                                                 std::move(shared_project_id));
}

boost::asio::awaitable<Result<std::vector<remote::CloudTaskShare>, Text>> list_cloud_shares(agents::AppState& state,
                                                                                            TaskShareState& shares) {
  co_return co_await remote::list_cloud_task_shares(shares.context(), state.database, &remote::unix_time_seconds);
}

boost::asio::awaitable<Result<storage::SharedTaskBoardBinding, Text>> create_share(agents::AppState& state,
                                                                                TaskShareState& shares,
                                                                                Text board_path) {
  co_return co_await remote::create_task_share(shares.context(), shares.share_creation_locks(), shares.board_locks(),
                                               state.database, std::move(board_path), &remote::unix_time_seconds);
}

boost::asio::awaitable<Result<storage::SharedTaskBoardBinding, Text>> bootstrap_editor(agents::AppState& state,
                                                                                    TaskShareState& shares,
                                                                                    Text shared_project_id) {
  co_return co_await remote::bootstrap_task_share_editor(shares.context(), shares.board_locks(), state.database,
                                                         std::move(shared_project_id));
}

boost::asio::awaitable<Result<remote::TaskShareInboxSyncResult, Text>> sync_inbox(agents::AppState& state,
                                                                                 TaskShareState& shares,
                                                                                 Text shared_project_id) {
  co_return co_await remote::sync_task_share_inbox(shares.context(), shares.board_locks(), state.database,
                                                   std::move(shared_project_id));
}

boost::asio::awaitable<Result<remote::TaskShareOutboxFlushResult, Text>> flush_outbox(agents::AppState& state,
                                                                                    TaskShareState& shares,
                                                                                    Text shared_project_id) {
  co_return co_await remote::flush_task_share_outbox(shares.context(), shares.board_locks(), state.database,
                                                     std::move(shared_project_id));
}

boost::asio::awaitable<Result<void, Text>> unshare(agents::AppState& state, TaskShareState& shares,
                                                  Text shared_project_id) {
  co_return co_await remote::unshare_task_share(shares.context(), shares.board_locks(), state.database,
                                                std::move(shared_project_id));
}

boost::asio::awaitable<Result<bool, Text>> sync_presentation(agents::AppState& state, TaskShareState& shares,
                                                             Text shared_project_id) {
  co_return co_await remote::sync_task_share_presentation(shares.context(), state.database,
                                                          std::move(shared_project_id));
}

boost::asio::awaitable<Result<void, Text>> leave(agents::AppState& state, TaskShareState& shares,
                                                Text membership_id) {
  co_return co_await remote::leave_task_share(shares.context(), shares.board_locks(), state.database,
                                              std::move(membership_id));
}

boost::asio::awaitable<Result<remote::TaskShareMemberRemovalWire, Text>> remove_member(agents::AppState& state,
                                                                                      TaskShareState& shares,
                                                                                      Text shared_project_id,
                                                                                      Text member_account_id) {
  co_return co_await remote::remove_task_share_member(shares.context(), shares.board_locks(), state.database,
                                                      std::move(shared_project_id), std::move(member_account_id),
                                                      &remote::unix_time_seconds);
}

// A removal the cloud confirmed before the last exit and this device never
// installed is finished first thing.
boost::asio::awaitable<void> finish_rotations(shell::ApplicationHandle app) {
  auto* shares = app.state().try_get<TaskShareState>();
  std::shared_ptr<storage::Database> database = commands::main_database(app);
  if (shares == nullptr || database == nullptr) co_return;
  auto finished = co_await remote::finish_pending_rotations(shares->context(), shares->board_locks(),
                                                            std::move(database), &remote::unix_time_seconds);
  if (!finished) {
    QZ_LOG_WARN("task_share", "[task_share] pending key rotations were not finished: {}", finished.error());
  }
}

auto list_local_boards(agents::AppState& state) {
  return commands::on_main_database(
      state, [](storage::Database& database) { return remote::list_shared_task_boards(database); });
}

}  // namespace task_share_detail

ipc::Subsystem task_share_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::state;
  using namespace task_share_detail;

  const auto app_state = state<agents::AppState>("state");
  const auto shares = state<TaskShareState>("taskShares");
  const auto board = arg<Text>("sharedProjectId");
  ipc::Subsystem subsystem{.name = "task_share"};
  subsystem.commands = {
      command("request_quillarbor_cloud_task_share_key", &request_key, shares, board),
      command("invite_quillarbor_cloud_task_share_member", &invite_member, shares, board, arg<Text>("email")),
      command("cancel_quillarbor_cloud_task_share_invitation", &cancel_invitation, shares, board,
              arg<Text>("invitationId")),
      command("list_quillarbor_cloud_task_share_people", &list_people, shares, board),
      command("list_quillarbor_cloud_task_share_members", &list_members, shares, board),
      command("list_quillarbor_cloud_task_share_participants", &list_participants, app_state, shares, board),
      command("complete_quillarbor_cloud_task_share_pending_connections", &complete_pending_connections, app_state,
              shares, board),
      command("create_quillarbor_cloud_task_share", &create_share, app_state, shares, arg<Text>("boardPath")),
      command("list_quillarbor_cloud_task_shares", &list_cloud_shares, app_state, shares),
      command("list_shared_task_boards", &list_local_boards, app_state),
      command("bootstrap_quillarbor_cloud_task_share_editor", &bootstrap_editor, app_state, shares, board),
      command("sync_quillarbor_cloud_task_share_inbox", &sync_inbox, app_state, shares, board),
      command("flush_quillarbor_cloud_task_share_outbox", &flush_outbox, app_state, shares, board),
      command("unshare_quillarbor_cloud_task_share", &unshare, app_state, shares, board),
      command("sync_quillarbor_cloud_task_share_presentation", &sync_presentation, app_state, shares, board),
      command("leave_quillarbor_cloud_task_share", &leave, app_state, shares, arg<Text>("membershipId")),
      command("remove_quillarbor_cloud_task_share_v2_member", &remove_member, app_state, shares, board,
              arg<Text>("memberAccountId")),
  };
  subsystem.setup = {ipc::start_task(135, "finish_task_share_rotations", &finish_rotations)};
  subsystem.state = {ipc::managed_state<TaskShareState>(77, "TaskShareState")};
  return subsystem;
}

}  // namespace qz::subsystems
