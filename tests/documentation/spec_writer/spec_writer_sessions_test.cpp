/*
 * Checks the registry of helper session ids, which is bounded and drops its smallest id when full,
 * and the guard that removes an id at the end of its scope.
 */
#include "documentation/spec_writer/spec_writer_sessions.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace qz::documentation {
namespace {

TEST(SpecWriterSessions, HoldsAtMost512DroppingTheSmallestId) {
  SpecWriterSessions sessions;
  // Fills s100 to s611; all have three digits, so text order equals number order.
  for (int i = 100; i < 100 + 512; ++i) sessions.add("s" + std::to_string(i));
  sessions.add("s100");  // already there: nothing dropped
  EXPECT_TRUE(sessions.contains("s100"));
  sessions.add("z-new");
  EXPECT_FALSE(sessions.contains("s100"));
  EXPECT_TRUE(sessions.contains("s101"));
  EXPECT_TRUE(sessions.contains("z-new"));
  sessions.add("   ");
  EXPECT_FALSE(sessions.contains("   "));
}

TEST(SpecWriterSessions, GuardUnregistersUnlessDisarmed) {
  SpecWriterSessions sessions;
  {
    SpecWriterSessionGuard guard(sessions, "a");
    EXPECT_TRUE(sessions.contains("a"));
    // The move hands over the duty to unregister.
    SpecWriterSessionGuard moved(std::move(guard));
  }
  EXPECT_FALSE(sessions.contains("a"));
  {
    SpecWriterSessionGuard guard(sessions, "b");
    guard.disarm();
  }
  EXPECT_TRUE(sessions.contains("b"));
  // Ids are compared case-sensitively.
  EXPECT_FALSE(sessions.contains("B"));
}

}  // namespace
}  // namespace qz::documentation
