#include "agents/session_tables/message_locks.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/result_matchers.hpp"

namespace qz::agents {
namespace {

TEST(SessionMessageLocks, OneLockPerSessionUntilTheSessionCloses) {
  MessageLocks locks;
  auto first = session_message_lock(locks, "s1").value();
  EXPECT_EQ(session_message_lock(locks, "s1").value(), first);
  EXPECT_NE(session_message_lock(locks, "S1").value(), first);

  // A holder keeps its lock after the close drops the entry; the next
  // session with that id gets a fresh one.
  auto held = first->try_lock();
  ASSERT_TRUE(held.has_value());
  forget_session_message_lock(locks, "s1");
  EXPECT_EQ(locks.table().lock().value()->count("s1"), 0U);
  auto fresh = session_message_lock(locks, "s1").value();
  EXPECT_NE(fresh, first);
  EXPECT_TRUE(fresh->try_lock().has_value());
}

TEST(SessionMessageLocks, PoisonedTableRefusesTheDispatch) {
  MessageLocks locks;
  try {
    auto table = locks.table().lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_THAT(session_message_lock(locks, "s1"),
              testing::HasError("Session message lock registry poisoned: poisoned lock: another task failed inside"));
  forget_session_message_lock(locks, "s1");
}

}  // namespace
}  // namespace qz::agents
