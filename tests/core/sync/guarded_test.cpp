#include "core/sync/guarded.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qz::sync {
namespace {

// Updates made through the guard from many threads are never lost.
TEST(Guarded, ConcurrentUpdatesThroughTheGuardAreNotLost) {
  Guarded<std::map<std::string, int>> table;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) ++(*table.lock())["count"];
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(table.lock()->at("count"), 8000);
}

}  // namespace
}  // namespace qz::sync
