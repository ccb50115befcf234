/*
 * Expands id pairs into state records in input order; duplicates are kept, and an empty list gives
 * an empty result.
 */
#include "remote/task_share/member_key_states.hpp"

namespace qz::remote {

std::vector<TaskShareMemberStateWire> key_pending_member_states(
    const std::vector<std::pair<std::string, std::string>>& remaining_members) {
  std::vector<TaskShareMemberStateWire> states;
  states.reserve(remaining_members.size());
  for (const auto& [membership_id, member_account_id] : remaining_members) {
    states.push_back({membership_id, member_account_id, "key_pending"});
  }
  return states;
}

}  // namespace qz::remote
