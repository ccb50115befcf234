#include "platform/loopback/connection_slots.hpp"

namespace qz::loopback {
namespace {

using namespace std::chrono_literals;
using Clock = ConnectionSlots::Clock;

// Catches a flood of token-less connections refusing (or evicting) a client
// that proved the token, and an eviction that picks a newer connection.
TEST(ConnectionSlotsTest, TokenLessConnectionsGiveWayOldestFirst) {
  const Clock::time_point t0{};
  ConnectionSlots slots(4, 2, 0ms);
  auto a = slots.admit(t0);
  auto b = slots.admit(t0);
  ASSERT_TRUE(a.admitted && b.admitted);
  EXPECT_FALSE(a.evicted || b.evicted);

  // Over the token-less part: the oldest goes.
  auto c = slots.admit(t0);
  ASSERT_TRUE(c.admitted);
  EXPECT_EQ(c.evicted, a.admitted);
  EXPECT_EQ(slots.unauthenticated(), 2u);

  // Authenticated connections leave the token-less part and are never evicted.
  slots.authenticate(*b.admitted);
  slots.authenticate(*c.admitted);
  auto d = slots.admit(t0);
  auto e = slots.admit(t0);
  EXPECT_FALSE(d.evicted || e.evicted);
  EXPECT_EQ(slots.open(), 4u);

  // The whole cap is reached: the oldest token-less connection makes room.
  auto f = slots.admit(t0);
  ASSERT_TRUE(f.admitted);
  EXPECT_EQ(f.evicted, d.admitted);

  // Every place proved the token: refused, at once.
  slots.authenticate(*e.admitted);
  slots.authenticate(*f.admitted);
  EXPECT_EQ(slots.wait_before_admitting(t0), std::nullopt);
  auto g = slots.admit(t0);
  EXPECT_FALSE(g.admitted);
  EXPECT_FALSE(g.evicted);

  // A released place is free again; releasing an evicted one changes nothing.
  slots.release(*a.admitted);
  EXPECT_EQ(slots.open(), 4u);
  slots.release(*b.admitted);
  EXPECT_TRUE(slots.admit(t0).admitted);
}

// Catches a connection dropped for a newcomer before it could send its head
// (a flood that reconnects fast would push out a real client between its
// connect and its first write).
TEST(ConnectionSlotsTest, NewcomersWaitUntilTheOldestHadItsGrace) {
  const Clock::time_point t0{};
  ConnectionSlots slots(8, 2, 100ms);
  EXPECT_EQ(slots.wait_before_admitting(t0), std::nullopt);
  auto a = slots.admit(t0);
  auto b = slots.admit(t0 + 30ms);
  EXPECT_EQ(slots.wait_before_admitting(t0 + 50ms), t0 + 100ms);
  EXPECT_EQ(slots.wait_before_admitting(t0 + 100ms), std::nullopt);
  auto c = slots.admit(t0 + 100ms);
  EXPECT_EQ(c.evicted, a.admitted);
  // Now b is the oldest; its grace runs from its own admission.
  EXPECT_EQ(slots.wait_before_admitting(t0 + 100ms), t0 + 130ms);
  // Room made otherwise ends the wait.
  slots.authenticate(*b.admitted);
  EXPECT_EQ(slots.wait_before_admitting(t0 + 100ms), std::nullopt);
}

}  // namespace
}  // namespace qz::loopback
