#pragma once
// The key states a removal from a shared task board is expected to leave
// for the members who stay: every one of them "key_pending". The board code
// adds the removed member's "revoked" entry and compares with the cloud's
// answer. Pure.

#include <string>
#include <utility>
#include <vector>

#include "remote/task_share/task_share_records.hpp"

namespace qz::remote {

// One record per (membership id, member account id) pair, in order, the
// texts copied unchanged.
[[nodiscard]] std::vector<TaskShareMemberStateWire> key_pending_member_states(
    const std::vector<std::pair<std::string, std::string>>& remaining_members);

}  // namespace qz::remote
