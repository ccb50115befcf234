#include "commands/task_share/task_share_subsystem.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>

#include "core/log/log.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "remote/task_share/task_share_state.hpp"

namespace qz::subsystems {
namespace task_share_detail {

using remote::TaskShareState;
using Text = std::string;

auto request_key(TaskShareState& shares, Text shared_project_id) {
  return shares.request_key(std::move(shared_project_id));
}

auto invite_member(TaskShareState& shares, Text shared_project_id, Text email) {
  return shares.invite_member(std::move(shared_project_id), std::move(email));
}

auto cancel_invitation(TaskShareState& shares, Text shared_project_id, Text invitation_id) {
  return shares.cancel_invitation(std::move(shared_project_id), std::move(invitation_id));
}

auto list_people(TaskShareState& shares, Text shared_project_id) {
  return shares.list_people(std::move(shared_project_id));
}

auto list_members(TaskShareState& shares, Text shared_project_id) {
  return shares.list_members(std::move(shared_project_id));
}

auto list_participants(TaskShareState& shares, Text shared_project_id) {
  return shares.list_participants(std::move(shared_project_id));
}

auto complete_pending_connections(TaskShareState& shares, Text shared_project_id) {
  return shares.complete_pending_connections(std::move(shared_project_id));
}

auto list_cloud_shares(TaskShareState& shares) { return shares.list_cloud_shares(); }

auto create_share(TaskShareState& shares, Text board_path) { return shares.create_share(std::move(board_path)); }

auto bootstrap_editor(TaskShareState& shares, Text shared_project_id) {
  return shares.bootstrap_editor(std::move(shared_project_id));
}

auto sync_inbox(TaskShareState& shares, Text shared_project_id) {
  return shares.sync_inbox(std::move(shared_project_id));
}

auto flush_outbox(TaskShareState& shares, Text shared_project_id) {
  return shares.flush_outbox(std::move(shared_project_id));
}

auto unshare(TaskShareState& shares, Text shared_project_id) { return shares.unshare(std::move(shared_project_id)); }

auto sync_presentation(TaskShareState& shares, Text shared_project_id) {
  return shares.sync_presentation(std::move(shared_project_id));
}

auto leave(TaskShareState& shares, Text membership_id) { return shares.leave(std::move(membership_id)); }

auto remove_member(TaskShareState& shares, Text shared_project_id, Text member_account_id) {
  return shares.remove_member(std::move(shared_project_id), std::move(member_account_id));
}

// A removal the cloud confirmed before the last exit and this device never
// installed is finished first thing.
boost::asio::awaitable<void> finish_rotations(shell::ApplicationHandle app) {
  auto* shares = app.state().try_get<TaskShareState>();
  if (shares == nullptr) co_return;
  auto finished = co_await shares->finish_pending_rotations();
  if (!finished) {
    QZ_LOG_WARN("task_share", "[task_share] pending key rotations were not finished: {}", finished.error());
  }
}

auto list_local_boards(TaskShareState& shares) { return shares.list_local_boards(); }

}  // namespace task_share_detail

ipc::Subsystem task_share_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::state;
  using namespace task_share_detail;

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
      command("list_quillarbor_cloud_task_share_participants", &list_participants, shares, board),
      command("complete_quillarbor_cloud_task_share_pending_connections", &complete_pending_connections, shares, board),
      command("create_quillarbor_cloud_task_share", &create_share, shares, arg<Text>("boardPath")),
      command("list_quillarbor_cloud_task_shares", &list_cloud_shares, shares),
      command("list_shared_task_boards", &list_local_boards, shares),
      command("bootstrap_quillarbor_cloud_task_share_editor", &bootstrap_editor, shares, board),
      command("sync_quillarbor_cloud_task_share_inbox", &sync_inbox, shares, board),
      command("flush_quillarbor_cloud_task_share_outbox", &flush_outbox, shares, board),
      command("unshare_quillarbor_cloud_task_share", &unshare, shares, board),
      command("sync_quillarbor_cloud_task_share_presentation", &sync_presentation, shares, board),
      command("leave_quillarbor_cloud_task_share", &leave, shares, arg<Text>("membershipId")),
      command("remove_quillarbor_cloud_task_share_v2_member", &remove_member, shares, board,
              arg<Text>("memberAccountId")),
  };
  subsystem.setup = {ipc::start_task(135, "finish_task_share_rotations", &finish_rotations)};
  subsystem.state = {ipc::managed_service<TaskShareState>(77, "TaskShareState")};
  return subsystem;
}

}  // namespace qz::subsystems
