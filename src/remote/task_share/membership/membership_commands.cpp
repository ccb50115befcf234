/*
 * Carries out the cloud-only membership commands as coroutines that share one shape: check the
 * ids, begin a cloud call from the context, send one request, then check the reply before any of
 * it is handed on. The key request first makes sure of a device id, and the participants listing
 * may send a second request for the roster. Failures come back as error texts meant for display,
 * and no state is held between commands.
 */
#include "remote/task_share/membership/membership_commands.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/white_space.hpp"
#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/membership/cloud_record_checks.hpp"
#include "remote/task_share/membership/device_registration.hpp"
#include "remote/task_share/membership/member_roster.hpp"

namespace qz::remote {
namespace {

// Counted in bytes, not characters, and after trimming.
constexpr std::size_t kMaxInvitationEmailBytes = 320;

// The id is joined in as it stands, without escaping, so callers must have checked it as a
// canonical UUID.
std::string share_path(const std::string& shared_project_id, std::string_view tail) {
  return "/v1/task-shares/" + shared_project_id + std::string(tail);
}

// The membership id wins when both ids are present. With neither, the key is empty, so two such
// entries would compare as duplicates.
std::string participant_key(const TaskShareParticipantWire& participant) {
  if (participant.membership_id) return *participant.membership_id;
  if (participant.invitation_id) return *participant.invitation_id;
  return {};
}

// A roster names current members only and no roles: each is an active editor.
std::vector<CloudTaskShareParticipant> roster_participants(const BoardMemberRoster& roster) {
  std::vector<CloudTaskShareParticipant> out;
  out.reserve(roster.members.size());
  for (const auto& member : roster.members) {
    // The values are matched by position to the declared order of CloudTaskShareParticipant, so
    // reordering that struct would put them in the wrong fields. The two empty optionals are the
    // invitation id and the email, which a roster does not have.
    out.push_back({"member", member.membership_id, std::nullopt, member.member_account_id,
                   member.collaboration_display_name, std::nullopt, "editor", "active"});
  }
  return out;
}

}  // namespace

boost::asio::awaitable<Result<TaskShareKeyRequestOutcome, std::string>> request_task_share_key(
    TaskShareContext context, std::string shared_project_id) {
  // Checked ahead of the device step, so a malformed board id cannot cause this desktop to be
  // registered.
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  // The context is copied here and not moved, because the next line still needs it.
  QZ_CO_TRY(std::string device_id, co_await ensure_task_sync_v2_device(context));
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  const TaskShareKeyRequestBody body{device_id};
  QZ_CO_TRY(CloudTaskShareKeyRequestResult reply,
            co_await task_sync_call<CloudTaskShareKeyRequestResult>(call.endpoints, "POST",
                                                                    share_path(shared_project_id, "/key-requests"),
                                                                    call.access_token, json::encode_text(body)));
  QZ_CO_TRY_VOID(require_safe_integer(reply.key_epoch, "key epoch"));
  // No other state is accepted, so a successful outcome carries exactly this text.
  if (reply.state != "verification_pending") {
    co_return fail(std::string("Quillarbor Cloud returned an invalid key-request state."));
  }
  co_return TaskShareKeyRequestOutcome{std::move(reply.state), reply.key_epoch};
}

boost::asio::awaitable<Result<void, std::string>> invite_task_share_member(TaskShareContext context,
                                                                           std::string shared_project_id,
                                                                           std::string email) {
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  // This is a view into email, which the coroutine holds by value, so it stays valid across the
  // await below.
  const std::string_view address = trim_white_space(email);
  // "  a@b  " trims to the three bytes "a@b" and passes, while a text of blanks trims to nothing
  // and is refused before any request is made.
  if (address.empty() || address.size() > kMaxInvitationEmailBytes || address.find('@') == std::string_view::npos) {
    co_return fail(std::string("Enter a valid email address to invite a collaborator."));
  }
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  const TaskShareInvitationBody body{std::string(address)};
  QZ_CO_TRY(TaskShareInvitationWire reply, co_await task_sync_call<TaskShareInvitationWire>(
                                               call.endpoints, "POST", share_path(shared_project_id, "/invitations"),
                                               call.access_token, json::encode_text(body)));
  // A reply counts as accepted when it says so and also has a message that is not blank. The
  // message is only tested and not passed on.
  if (!reply.requested || trim_white_space(reply.message).empty()) {
    co_return fail(std::string("Quillarbor Cloud could not accept the invitation request."));
  }
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> cancel_task_share_invitation(TaskShareContext context,
                                                                               std::string shared_project_id,
                                                                               std::string invitation_id) {
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  // This id also becomes part of the path, so it gets the same check as the board id.
  QZ_CO_TRY_VOID(require_canonical_uuid(invitation_id));
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  QZ_CO_TRY(
      TaskShareInvitationCancellationWire reply,
      co_await task_sync_call<TaskShareInvitationCancellationWire>(
          call.endpoints, "DELETE", share_path(shared_project_id, "/invitations/" + invitation_id), call.access_token));
  // An ok alone is not enough: the reply must name the very invitation asked for, compared byte
  // for byte.
  if (!reply.ok || reply.cancelled_invitation_id != invitation_id) {
    co_return fail(std::string("Quillarbor Cloud did not confirm cancellation of that invitation."));
  }
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<std::vector<CloudTaskShareMember>, std::string>> list_task_share_people(
    TaskShareContext context, std::string shared_project_id) {
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  QZ_CO_TRY(TaskSharePeopleWire reply,
            co_await task_sync_call<TaskSharePeopleWire>(call.endpoints, "GET",
                                                         share_path(shared_project_id, "/people"), call.access_token));
  std::vector<CloudTaskShareMember> people;
  for (const auto& person : reply.people) {
    // An unsuitable person is left out and does not fail the listing. The order of the tests
    // matters, since each optional must be known to hold a value before it is dereferenced here or
    // below.
    if (person.kind != "member" || !person.assignable || !person.membership_id || person.membership_id->empty() ||
        !person.collaboration_display_name) {
      continue;
    }
    const std::string_view name = trim_white_space(*person.collaboration_display_name);
    if (name.empty()) continue;
    // The account id is left blank because the people reply carries none.
    people.push_back({*person.membership_id, "", std::string(name)});
  }
  co_return people;
}

boost::asio::awaitable<Result<std::vector<CloudTaskShareMember>, std::string>> list_task_share_members(
    TaskShareContext context, std::string shared_project_id) {
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  QZ_CO_TRY(BoardMemberRoster roster, co_await fetch_board_member_roster(call, shared_project_id));
  std::vector<CloudTaskShareMember> members;
  members.reserve(roster.members.size());
  // The roster is a local copy, so its strings can be moved out. Their order by membership id is
  // kept.
  for (auto& member : roster.members) {
    members.push_back({std::move(member.membership_id), std::move(member.member_account_id),
                       std::move(member.collaboration_display_name)});
  }
  co_return members;
}

boost::asio::awaitable<Result<std::vector<CloudTaskShareParticipant>, std::string>> list_task_share_participants(
    TaskShareContext context, std::string shared_project_id) {
  // The id is checked here because fetch_board_participants puts it in the path without checking
  // it.
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  QZ_CO_TRY(CloudCall call, co_await begin_cloud_call(context));
  co_return co_await fetch_board_participants(call, shared_project_id);
}

// Expects a shared_project_id the caller has already checked when the participants route answers,
// as only the roster fallback checks it again. Both references must outlive the coroutine, which
// uses them after it suspends.
boost::asio::awaitable<Result<std::vector<CloudTaskShareParticipant>, std::string>> fetch_board_participants(
    const CloudCall& call, const std::string& shared_project_id) {
  auto reply = co_await send_task_sync_request<TaskShareParticipantsWire>(
      call.endpoints, "GET", share_path(shared_project_id, "/participants"), call.access_token);
  if (!reply) {
    // Only a rejection with status 404 leads to the roster. Any other rejection or kind of failure
    // is returned as its display text, so an outage is not mistaken for a missing route.
    if (reply.error().kind != TaskSyncRequestError::Kind::kRejected || reply.error().status != 404) {
      co_return fail(reply.error().display());
    }
    QZ_CO_TRY(BoardMemberRoster roster, co_await fetch_board_member_roster(call, shared_project_id));
    co_return roster_participants(roster);
  }
  std::vector<TaskShareParticipantWire>& participants = reply->participants;
  // One invalid participant fails the whole listing, before any sorting.
  for (const auto& participant : participants) QZ_CO_TRY_VOID(validate_participant_wire(participant));
  // Sorting brings equal keys together, which the neighbour check below relies on.
  std::stable_sort(participants.begin(), participants.end(),
                   [](const auto& a, const auto& b) { return participant_key(a) < participant_key(b); });
  // Written as i + 1 < size because size() - 1 would wrap around on an empty list. With keys a, b,
  // b the match is found at i = 1.
  for (std::size_t i = 0; i + 1 < participants.size(); ++i) {
    if (participant_key(participants[i]) == participant_key(participants[i + 1])) {
      co_return fail(std::string("Quillarbor Cloud returned duplicate shared-board participants."));
    }
  }
  std::vector<CloudTaskShareParticipant> out;
  out.reserve(participants.size());
  for (auto& p : participants) {
    // Matched by position to CloudTaskShareParticipant. The strings are moved only now, when no
    // key has to be read from them any more.
    out.push_back({std::move(p.kind), std::move(p.membership_id), std::move(p.invitation_id),
                   std::move(p.member_account_id), std::move(p.collaboration_display_name), std::move(p.email),
                   std::move(p.role), std::move(p.state)});
  }
  co_return out;
}

}  // namespace qz::remote
