#pragma once
// The bodies of the membership commands that only talk to the cloud: the
// editor's key request, invitations and their cancellation, and the three
// listings of a board's people. None reads or writes the task-sync store;
// the key request may register this desktop as a device first.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "core/result.hpp"
#include "remote/task_share/membership/membership_wires.hpp"
#include "remote/task_share/membership/task_share_context.hpp"

namespace qz::remote {

// {"state":"verification_pending","keyEpoch":N}.
boost::asio::awaitable<Result<TaskShareKeyRequestOutcome, std::string>> request_task_share_key(
    TaskShareContext context, std::string shared_project_id);

// The address trimmed, 1..320 bytes, with an "@".
boost::asio::awaitable<Result<void, std::string>> invite_task_share_member(TaskShareContext context,
                                                                           std::string shared_project_id,
                                                                           std::string email);
boost::asio::awaitable<Result<void, std::string>> cancel_task_share_invitation(TaskShareContext context,
                                                                               std::string shared_project_id,
                                                                               std::string invitation_id);

// Assignable members, in the cloud's order, names trimmed.
boost::asio::awaitable<Result<std::vector<CloudTaskShareMember>, std::string>> list_task_share_people(
    TaskShareContext context, std::string shared_project_id);
// The roster, in membership id order.
boost::asio::awaitable<Result<std::vector<CloudTaskShareMember>, std::string>> list_task_share_members(
    TaskShareContext context, std::string shared_project_id);
// Members and invitations, sorted by id. A cloud without the participants
// route (404) gives the roster instead, each member an active editor, in
// roster order. Nothing local is read.
boost::asio::awaitable<Result<std::vector<CloudTaskShareParticipant>, std::string>> list_task_share_participants(
    TaskShareContext context, std::string shared_project_id);
// The listing over a call already begun.
boost::asio::awaitable<Result<std::vector<CloudTaskShareParticipant>, std::string>> fetch_board_participants(
    const CloudCall& call, const std::string& shared_project_id);

}  // namespace qz::remote
