#include "remote/task_share/member_key_states.hpp"

#include <gtest/gtest.h>

namespace qz::remote {
namespace {

// One "key_pending" record per remaining member, texts and order unchanged.
TEST(MemberKeyStates, EveryRemainingMemberIsKeyPending) {
  EXPECT_TRUE(key_pending_member_states({}).empty());
  const auto states = key_pending_member_states({{"m1", "acct"}, {"m1", "other"}, {"", ""}});
  ASSERT_EQ(states.size(), 3U);
  EXPECT_EQ(states[0].membership_id, "m1");
  EXPECT_EQ(states[0].member_account_id, "acct");
  EXPECT_EQ(states[1].member_account_id, "other");
  EXPECT_EQ(states[2].membership_id, "");
  for (const auto& state : states) EXPECT_EQ(state.state, "key_pending");
}

}  // namespace
}  // namespace qz::remote
