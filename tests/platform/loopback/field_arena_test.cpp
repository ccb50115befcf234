#include "platform/loopback/field_arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qz::loopback {
namespace {

struct Block {
  std::size_t bytes;
  std::size_t alignment;
};

// One exchange's blocks, taken in order and given back in reverse.
std::vector<void*> take(FieldArena& arena, const std::vector<Block>& blocks) {
  std::vector<void*> taken;
  for (const auto& block : blocks) taken.push_back(arena.allocate(block.bytes, block.alignment));
  return taken;
}
void give_back(FieldArena& arena, const std::vector<Block>& blocks, const std::vector<void*>& taken) {
  for (std::size_t i = taken.size(); i-- > 0;) arena.deallocate(taken[i], blocks[i].bytes, blocks[i].alignment);
}

// A fresh arena serves its first exchange from the heap and then holds room
// for it: the same exchange again comes from its storage, in order and
// aligned, and so does every one after it.
TEST(FieldArenaTest, AnExchangeOnceServedFromTheHeapIsServedFromTheArenaAfter) {
  FieldArena arena;
  const std::vector<Block> exchange{{24, 8}, {40, 16}, {8, 8}, {300, 8}};
  auto first = take(arena, exchange);
  for (void* block : first) EXPECT_FALSE(arena.holds(block));
  give_back(arena, exchange, first);
  EXPECT_GE(arena.capacity(), 24U + 8 + 40 + 8 + 300);

  for (int round = 0; round < 3; ++round) {
    auto again = take(arena, exchange);
    for (std::size_t i = 0; i < again.size(); ++i) {
      EXPECT_TRUE(arena.holds(again[i])) << i;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(again[i]) % exchange[i].alignment, 0U) << i;
      if (i > 0) EXPECT_LT(again[i - 1], again[i]);
    }
    give_back(arena, exchange, again);
  }
}

// The front is taken again only once every block is back; an exchange
// larger than the arena may grow to takes the rest from the heap each time.
TEST(FieldArenaTest, TakesItsFrontAgainOnlyOnceEveryBlockIsBackAndStopsGrowing) {
  FieldArena arena;
  arena.deallocate(arena.allocate(512, 8), 512, 8);
  void* kept = arena.allocate(64, 8);
  void* returned = arena.allocate(64, 8);
  arena.deallocate(returned, 64, 8);
  void* next = arena.allocate(64, 8);
  EXPECT_GT(next, returned);  // `kept` is still out: nothing behind it is taken again
  arena.deallocate(kept, 64, 8);
  arena.deallocate(next, 64, 8);
  EXPECT_EQ(arena.allocate(64, 8), kept);
  arena.deallocate(kept, 64, 8);

  const std::vector<Block> huge(40, Block{FieldArena::kMostBytes / 16, 8});
  for (int round = 0; round < 2; ++round) give_back(arena, huge, take(arena, huge));
  EXPECT_EQ(arena.capacity(), FieldArena::kMostBytes);
  auto taken = take(arena, huge);
  EXPECT_TRUE(arena.holds(taken.front()));
  EXPECT_FALSE(arena.holds(taken.back()));
  give_back(arena, huge, taken);
}

TEST(FieldArenaTest, ACopyOfAMessageLeavesTheArena) {
  FieldArena arena;
  using Allocator = FieldAllocator<int>;
  arena.deallocate(arena.allocate(256, 8), 256, 8);  // room for what follows
  std::vector<int, Allocator> kept{Allocator(&arena)};
  kept.assign({1, 2, 3});
  EXPECT_TRUE(arena.holds(kept.data()));
  const std::vector<int, Allocator> copy(kept);
  EXPECT_EQ(copy.get_allocator().arena(), nullptr);
  EXPECT_FALSE(arena.holds(copy.data()));
  std::vector<int, Allocator> moved(std::move(kept));
  EXPECT_TRUE(arena.holds(moved.data()));
}

}  // namespace
}  // namespace qz::loopback
