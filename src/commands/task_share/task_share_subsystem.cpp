/*
 * Binds the shared task-board commands to one TaskShareState and registers that state as a managed
 * service. Most commands call its methods directly, with the state as the object and the
 * interface's arguments after it. A start-up task uses the same state to finish key rotations left
 * pending by an earlier run.
 */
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

// Takes a board path, where most of the commands here identify the board by its sharedProjectId.
auto create_share(TaskShareState& shares, Text board_path) { return shares.create_share(std::move(board_path)); }

// A removal the cloud confirmed before the last exit and this device never
// installed is finished first thing.
boost::asio::awaitable<void> finish_rotations(shell::ApplicationHandle app) {
  // The handle was taken by value, so it stays in the coroutine frame during the wait below; the
  // state itself remains owned by the registry.
  auto* shares = app.state().try_get<TaskShareState>();
  if (shares == nullptr) co_return;
  auto finished = co_await shares->finish_pending_rotations();
  // A failure is only logged, so it does not keep the application from starting.
  if (!finished) {
    QZ_LOG_WARN("task_share", "[task_share] pending key rotations were not finished: {}", finished.error());
  }
}

}  // namespace task_share_detail

ipc::Subsystem task_share_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::state;
  using namespace task_share_detail;

  // This binding and the next are shared by the commands below, which keeps the state and the
  // board key spelled the same everywhere.
  const auto shares = state<TaskShareState>("taskShares");
  const auto board = arg<Text>("sharedProjectId");
  ipc::Subsystem subsystem{.name = "task_share"};
  // Descriptors fill the method's parameters in order: invite_member is called on the state with
  // sharedProjectId, then email. Leaving takes a membershipId instead of the board, and the two
  // lists of boards take no argument.
  subsystem.commands = {
      command("request_quillarbor_cloud_task_share_key", &TaskShareState::request_key, shares, board),
      command("invite_quillarbor_cloud_task_share_member", &TaskShareState::invite_member, shares, board,
              arg<Text>("email")),
      command("cancel_quillarbor_cloud_task_share_invitation", &TaskShareState::cancel_invitation, shares, board,
              arg<Text>("invitationId")),
      command("list_quillarbor_cloud_task_share_people", &TaskShareState::list_people, shares, board),
      command("list_quillarbor_cloud_task_share_members", &TaskShareState::list_members, shares, board),
      command("list_quillarbor_cloud_task_share_participants", &TaskShareState::list_participants, shares, board),
      command("complete_quillarbor_cloud_task_share_pending_connections", &TaskShareState::complete_pending_connections,
              shares, board),
      command("create_quillarbor_cloud_task_share", &create_share, shares, arg<Text>("boardPath")),
      command("list_quillarbor_cloud_task_shares", &TaskShareState::list_cloud_shares, shares),
      command("list_shared_task_boards", &TaskShareState::list_local_boards, shares),
      command("bootstrap_quillarbor_cloud_task_share_editor", &TaskShareState::bootstrap_editor, shares, board),
      command("sync_quillarbor_cloud_task_share_inbox", &TaskShareState::sync_inbox, shares, board),
      command("flush_quillarbor_cloud_task_share_outbox", &TaskShareState::flush_outbox, shares, board),
      command("unshare_quillarbor_cloud_task_share", &TaskShareState::unshare, shares, board),
      command("sync_quillarbor_cloud_task_share_presentation", &TaskShareState::sync_presentation, shares, board),
      command("leave_quillarbor_cloud_task_share", &TaskShareState::leave, shares, arg<Text>("membershipId")),
      command("remove_quillarbor_cloud_task_share_v2_member", &TaskShareState::remove_member, shares, board,
              arg<Text>("memberAccountId")),
  };
  // The task looks the state up by type, so it has work to do only once the entry below is
  // registered.
  subsystem.setup = {ipc::start_task("finish_task_share_rotations", &finish_rotations)};
  subsystem.state = {ipc::managed_service<TaskShareState>("TaskShareState")};
  return subsystem;
}

}  // namespace qz::subsystems
