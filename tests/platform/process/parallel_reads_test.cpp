#include "platform/process/parallel_reads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <vector>

namespace qz::process {
namespace {

// Every index is read exactly once, whether the count stays on the caller's
// thread, just reaches the helpers, or leaves a partial last batch.
TEST(ParallelReadsTest, EveryIndexIsReadExactlyOnce) {
  for (const std::size_t count : {0UL, 1UL, 47UL, 48UL, 97UL, 387UL, 10'001UL}) {
    std::vector<std::atomic<int>> reads(count);
    for_each_index_in_parallel(count, [&](std::size_t i) { reads[i].fetch_add(1); });
    std::size_t wrong = 0;
    for (const auto& read : reads) wrong += read.load() == 1 ? 0 : 1;
    EXPECT_EQ(wrong, 0U) << "count " << count;
  }
}

}  // namespace
}  // namespace qz::process
