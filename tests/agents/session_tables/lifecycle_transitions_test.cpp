/*
 * Tests the claim that keeps two lifecycle transitions of one session from overlapping. Beginning
 * a transition enters the session id in the registry and returns a claim object, and destroying
 * that object frees the id again. A second begin for a held id fails immediately instead of
 * waiting. The tests follow the claim through moves, early returns and exceptions, then through a
 * registry whose lock was poisoned.
 */
#include "agents/session_tables/lifecycle_transitions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "support/result_matchers.hpp"

namespace qz::agents {
namespace {

using testing::HasError;
using testing::IsOk;

TEST(SessionLifecycleClaim, SecondClaimFailsAtOnceUntilTheFirstIsDropped) {
  LifecycleTransitions registry;
  std::optional<SessionLifecycleClaim> first;
  {
    auto taken = begin_session_lifecycle_transition(registry, "abc");
    ASSERT_THAT(taken, IsOk());
    // Moving the claim out leaves an empty one in the result, and its destruction at the end of
    // this block must not free "abc".
    first.emplace(std::move(*taken));
  }
  EXPECT_THAT(begin_session_lifecycle_transition(registry, "abc"),
              HasError("A lifecycle transition is already in progress for session abc"));
  // Ids are compared exactly: other spellings are other sessions.
  EXPECT_THAT(begin_session_lifecycle_transition(registry, "ABC"), IsOk());
  EXPECT_THAT(begin_session_lifecycle_transition(registry, " abc"), IsOk());

  // A moved claim releases once, from its new owner.
  SessionLifecycleClaim moved(std::move(*first));
  // Destroys the moved-from claim, which must release nothing while the new owner still holds the
  // session.
  first.reset();
  EXPECT_THAT(begin_session_lifecycle_transition(registry, "abc"),
              HasError("A lifecycle transition is already in progress for session abc"));
  {
    SessionLifecycleClaim dropped(std::move(moved));
  }
  EXPECT_THAT(begin_session_lifecycle_transition(registry, "abc"), IsOk());
}

TEST(SessionLifecycleClaim, ReleasedOnEveryExitOfTheCommand) {
  LifecycleTransitions registry;
  const auto failing_command = [&]() -> Result<void, std::string> {
    // The claim is alive when the failure is returned, so only its destructor can free "s-1".
    QZ_TRY(auto claim, begin_session_lifecycle_transition(registry, "s-1"));
    return fail(std::string("the change failed"));
  };
  EXPECT_THAT(failing_command(), HasError("the change failed"));
  EXPECT_THAT(begin_session_lifecycle_transition(registry, "s-1"), IsOk());

  try {
    auto claim = begin_session_lifecycle_transition(registry, "s-2");
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_THAT(begin_session_lifecycle_transition(registry, "s-2"), IsOk());
}

TEST(SessionLifecycleClaim, PoisonedRegistryRefusesEveryLaterClaim) {
  LifecycleTransitions registry;
  auto held = begin_session_lifecycle_transition(registry, "held");
  ASSERT_THAT(held, IsOk());
  try {
    // Throwing while this guard is held poisons the table. The earlier claim is still alive, so
    // its destructor later runs against the poisoned registry.
    auto table = registry.table().lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_THAT(begin_session_lifecycle_transition(registry, "other"),
              HasError("Session lifecycle lock poisoned: poisoned lock: another task failed inside"));
}

}  // namespace
}  // namespace qz::agents
