/*
 * Checks a table of signals shared by key, where each hold adds a holder and each release drops
 * one.
 */
#include "sessions/keyed_signals.hpp"

#include <gtest/gtest.h>

#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"

namespace qz::sessions {
namespace {

// Only the last holder's release completes the signal.
TEST(KeyedSignals, TheLastReleaseSetsWakesAndRemoves) {
  KeyedSignalTable table;
  auto first = hold_keyed_signal(table, "close:s1");
  auto second = hold_keyed_signal(table, "close:s1");
  release_keyed_signal(table, "close:s1");
  EXPECT_FALSE(first.has_changed());
  // Two holds less one release leaves one holder, so the entry stays.
  EXPECT_EQ(table.at("close:s1").holders, 1U);

  release_keyed_signal(table, "close:s1");
  EXPECT_TRUE(table.empty());
  EXPECT_TRUE(first.has_changed());
  EXPECT_TRUE(first.get());

  auto runtime = rt::Runtime::start(1);
  EXPECT_TRUE(qz::testing::block_on(runtime->executor(), second.changed()));
  // The one change was consumed above, and the removed entry can send no more.
  EXPECT_FALSE(qz::testing::block_on(runtime->executor(), second.changed()));  // closed

  // Releasing an unknown key must not create an entry.
  release_keyed_signal(table, "unknown");
  EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace qz::sessions
