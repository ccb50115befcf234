#pragma once
// A board's member roster as the cloud holds it, fetched anew on each call
// and trusted only whole: counters in range (checked before any member),
// every member valid, sorted by membership id byte for byte, and no two
// members sharing a membership id or an account id, wherever they stand.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "remote/task_share/membership/membership_wires.hpp"
#include "remote/task_share/membership/task_share_context.hpp"

namespace qz::remote {

struct BoardMemberRoster {
  std::vector<TaskShareMemberWire> members;
  std::uint64_t membership_generation = 0;
  std::uint64_t key_epoch = 0;
};

// The checks on a decoded reply.
[[nodiscard]] Result<BoardMemberRoster, std::string> check_board_member_roster(TaskShareMembersWire reply);

boost::asio::awaitable<Result<BoardMemberRoster, std::string>> fetch_board_member_roster(
    const CloudCall& call, const std::string& shared_project_id);

}  // namespace qz::remote
