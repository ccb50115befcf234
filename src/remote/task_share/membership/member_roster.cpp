/*
 * Fetches a board's member roster and checks it as a whole, giving either a sorted
 * BoardMemberRoster or one error text. The fetch decodes the reply and hands it over by value, so
 * the check can sort the members in place and move them out. Nothing is kept between calls.
 */
#include "remote/task_share/membership/member_roster.hpp"

#include <algorithm>
#include <string_view>

#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/membership/cloud_record_checks.hpp"

namespace qz::remote {

Result<BoardMemberRoster, std::string> check_board_member_roster(TaskShareMembersWire reply) {
  // The first failed check returns, so a bad counter is the error reported even when a member is
  // bad too.
  QZ_TRY_VOID(require_safe_integer(reply.membership_generation, "membership generation"));
  QZ_TRY_VOID(require_safe_integer(reply.key_epoch, "key epoch"));
  for (const auto& member : reply.members) QZ_TRY_VOID(validate_board_member(member));
  std::stable_sort(reply.members.begin(), reply.members.end(),
                   [](const auto& a, const auto& b) { return a.membership_id < b.membership_id; });
  // Sorted by membership id, a repeated membership id stands next to its
  // twin; a repeated account may stand anywhere, so the accounts are sorted
  // apart.
  std::vector<std::string_view> accounts;
  // The views point into the members' own strings, so the members must not be sorted or moved
  // again while accounts is in use.
  accounts.reserve(reply.members.size());
  for (const auto& member : reply.members) accounts.emplace_back(member.member_account_id);
  std::sort(accounts.begin(), accounts.end());
  // Ids a, b, a have been sorted to a, a, b, so comparing neighbours is enough.
  const bool repeated_membership =
      std::adjacent_find(reply.members.begin(), reply.members.end(), [](const auto& a, const auto& b) {
        return a.membership_id == b.membership_id;
      }) != reply.members.end();
  if (repeated_membership || std::adjacent_find(accounts.begin(), accounts.end()) != accounts.end()) {
    return fail(std::string("Quillarbor Cloud returned a duplicate board member."));
  }
  return BoardMemberRoster{std::move(reply.members), reply.membership_generation, reply.key_epoch};
}

boost::asio::awaitable<Result<BoardMemberRoster, std::string>> fetch_board_member_roster(
    const CloudCall& call, const std::string& shared_project_id) {
  // The id is joined into the request path below, so it is checked before anything is sent.
  QZ_CO_TRY_VOID(require_canonical_uuid(shared_project_id));
  QZ_CO_TRY(TaskShareMembersWire reply,
            co_await task_sync_call<TaskShareMembersWire>(
                call.endpoints, "GET", "/v1/task-shares/" + shared_project_id + "/members", call.access_token));
  co_return check_board_member_roster(std::move(reply));
}

}  // namespace qz::remote
