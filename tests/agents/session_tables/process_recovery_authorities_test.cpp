#include "agents/session_tables/process_recovery_authorities.hpp"

#include <gtest/gtest.h>

#include "support/fake_agent_session.hpp"
#include "support/result_matchers.hpp"

namespace qz::agents {
namespace {

using ::qz::testing::HasError;

// A checkout that still holds its agent must put the entry back, one whose
// agent was taken out for good must not; an absent token is refused.
TEST(ProcessRecoveryAuthorities, CheckoutReturnsItsAgentUnlessTakenForGood) {
  ProcessRecoveryAuthorities registry;
  const std::string token = registry.register_authority("s1", std::make_unique<testing::FakeAgentSession>());
  EXPECT_TRUE(registry.owned_by("s1"));
  EXPECT_FALSE(registry.owned_by("S1"));
  EXPECT_EQ(registry.tokens_of("s1"), std::vector<std::string>{token});

  {
    auto checkout = registry.take(token);
    ASSERT_TRUE(checkout.has_value());
    EXPECT_EQ(checkout->owner_session_id(), "s1");
    EXPECT_FALSE(registry.owned_by("s1"));
    EXPECT_THAT(registry.take(token), HasError("Process recovery authority " + token + " is unavailable"));
    EXPECT_TRUE(checkout->lease().has_value());
  }
  EXPECT_TRUE(registry.owned_by("s1"));

  {
    auto checkout = registry.take(token);
    ASSERT_TRUE(checkout.has_value());
    auto agent = checkout->take_lease();
    ASSERT_TRUE(agent.has_value());
    EXPECT_THAT(checkout->lease(), HasError("Recovery process lease is no longer populated"));
  }
  EXPECT_FALSE(registry.owned_by("s1"));
  EXPECT_TRUE(registry.lock()->empty());
}

}  // namespace
}  // namespace qz::agents
