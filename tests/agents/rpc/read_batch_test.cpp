#include "agents/rpc/read_batch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/scope_across_threads.hpp"

namespace qz::agents::rpc {
namespace {

// Wake-ups asked for inside a batch wait for it to end and then run in the
// order they were asked for, a nested batch's when the nested one ends; one
// asked for outside a batch runs at once.
TEST(ReadBatchTest, WakeUpsRunWhenTheirBatchEnds) {
  std::vector<std::string> woken;
  wake_after_read([&] { woken.push_back("unbatched"); });
  EXPECT_EQ(woken, std::vector<std::string>{"unbatched"});
  {
    ReadBatch outer;
    wake_after_read([&] { woken.push_back("outer 1"); });
    {
      ReadBatch inner;
      wake_after_read([&] { woken.push_back("inner"); });
    }
    wake_after_read([&] { woken.push_back("outer 2"); });
    EXPECT_EQ(woken, (std::vector<std::string>{"unbatched", "inner"}));
  }
  EXPECT_EQ(woken, (std::vector<std::string>{"unbatched", "inner", "outer 1", "outer 2"}));
}

// A batch kept across a co_await that resumes on another thread, or one that
// ends before a batch opened inside it, would leave the opening thread's
// batches pointing at a batch that is gone: both end the process.
TEST(ReadBatchDeathTest, ABatchThatEndsOnAnotherThreadOrOutOfOrderPanics) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(testing::keep_scope_across_a_thread_switch<ReadBatch>(),
               "a read batch ended on another thread than the one that opened it");
  EXPECT_DEATH(
      {
        auto outer = std::make_unique<ReadBatch>();
        ReadBatch inner;
        outer.reset();
      },
      "a read batch ended while a batch opened inside it was still open");
}

}  // namespace
}  // namespace qz::agents::rpc
