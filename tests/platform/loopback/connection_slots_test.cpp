#include "platform/loopback/connection_slots.hpp"

namespace qz::loopback {
namespace {

// Catches a flood of token-less connections refusing (or evicting) a client
// that proved the token, and an eviction that picks a newer connection.
TEST(ConnectionSlotsTest, TokenLessConnectionsGiveWayOldestFirst) {
  ConnectionSlots slots(4, 2);
  auto a = slots.admit();
  auto b = slots.admit();
  ASSERT_TRUE(a.admitted && b.admitted);
  EXPECT_FALSE(a.evicted || b.evicted);

  // Over the token-less part: the oldest goes.
  auto c = slots.admit();
  ASSERT_TRUE(c.admitted);
  EXPECT_EQ(c.evicted, a.admitted);
  EXPECT_EQ(slots.unauthenticated(), 2u);

  // Authenticated connections leave the token-less part and are never evicted.
  slots.authenticate(*b.admitted);
  slots.authenticate(*c.admitted);
  auto d = slots.admit();
  auto e = slots.admit();
  EXPECT_FALSE(d.evicted || e.evicted);
  EXPECT_EQ(slots.open(), 4u);

  // The whole cap is reached: the oldest token-less connection makes room.
  auto f = slots.admit();
  ASSERT_TRUE(f.admitted);
  EXPECT_EQ(f.evicted, d.admitted);

  // Every place proved the token: refused.
  slots.authenticate(*e.admitted);
  slots.authenticate(*f.admitted);
  auto g = slots.admit();
  EXPECT_FALSE(g.admitted);
  EXPECT_FALSE(g.evicted);

  // A released place is free again; releasing an evicted one changes nothing.
  slots.release(*a.admitted);
  EXPECT_EQ(slots.open(), 4u);
  slots.release(*b.admitted);
  EXPECT_TRUE(slots.admit().admitted);
}

}  // namespace
}  // namespace qz::loopback
