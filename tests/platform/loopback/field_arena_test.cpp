#include "platform/loopback/field_arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qz::loopback {
namespace {

bool inside(const FieldArena& arena, const void* block) {
  const auto* start = reinterpret_cast<const std::byte*>(&arena);
  const auto* byte = static_cast<const std::byte*>(block);
  return byte >= start && byte < start + sizeof(FieldArena);
}

// Blocks come from the arena in order, each aligned; the front is taken
// again only once every block is back, whatever the order they came back in;
// what does not fit comes from the heap and goes back there.
TEST(FieldArenaTest, TakesItsFrontAgainOnlyOnceEveryBlockIsBack) {
  FieldArena arena;
  void* first = arena.allocate(24, 8);
  void* second = arena.allocate(40, 16);
  void* third = arena.allocate(8, 8);
  EXPECT_TRUE(inside(arena, first) && inside(arena, second) && inside(arena, third));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % 16, 0U);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);

  void* too_large = arena.allocate(FieldArena::kBytes, 8);
  EXPECT_FALSE(inside(arena, too_large));
  arena.deallocate(too_large, FieldArena::kBytes, 8);

  arena.deallocate(first, 24, 8);
  arena.deallocate(third, 8, 8);
  void* while_one_is_out = arena.allocate(24, 8);
  EXPECT_GT(while_one_is_out, third);  // `second` is still in use: nothing behind it is taken again
  arena.deallocate(second, 40, 16);
  arena.deallocate(while_one_is_out, 24, 8);
  EXPECT_EQ(arena.allocate(24, 8), first);
}

TEST(FieldArenaTest, ACopyOfAMessageLeavesTheArena) {
  FieldArena arena;
  using Allocator = FieldAllocator<int>;
  std::vector<int, Allocator> kept{Allocator(&arena)};
  kept.assign({1, 2, 3});
  EXPECT_TRUE(inside(arena, kept.data()));
  const std::vector<int, Allocator> copy(kept);
  EXPECT_EQ(copy.get_allocator().arena(), nullptr);
  EXPECT_FALSE(inside(arena, copy.data()));
  std::vector<int, Allocator> moved(std::move(kept));
  EXPECT_TRUE(inside(arena, moved.data()));
}

}  // namespace
}  // namespace qz::loopback
