#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "project_context/context_job_queue.hpp"

namespace qz::project_context {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

const JobClock::time_point kT0{std::chrono::hours(1)};

ContextJob job(TriggerReason reason, std::string workspace, std::vector<std::string> paths,
               JobClock::time_point at = kT0) {
  return new_context_job(reason, std::move(workspace), std::move(paths), at);
}

// Bursts for one workspace become one job: the union of the paths in first
// seen order, the higher ranked reason, and a debounce that restarts only
// while both requests are debounced.
TEST(JobQueueTest, RequestsForOneWorkspaceCoalesce) {
  JobQueue queue;
  const auto first = queue.push(job(TriggerReason::kFileChange, "w", {"a", "b"}));
  ASSERT_TRUE(first);
  EXPECT_THAT(*first, MatchesRegex("job-[0-9a-f]{32}"));
  EXPECT_EQ(queue.push(job(TriggerReason::kFileChange, "w", {"b", "c"}, kT0 + 500ms)), first);
  auto queued = queue.snapshot();
  ASSERT_EQ(queued.size(), 1U);
  EXPECT_THAT(queued[0].paths, ElementsAre("a", "b", "c"));
  EXPECT_EQ(queued[0].due, kT0 + 500ms + kJobDebounce);

  EXPECT_EQ(queue.push(job(TriggerReason::kCommit, "w", {"d"}, kT0 + 600ms)), first);
  EXPECT_EQ(queue.snapshot()[0].reason, TriggerReason::kCommit);
  EXPECT_EQ(queue.snapshot()[0].due, kT0 + 600ms + kJobDebounce);
  EXPECT_EQ(queue.push(job(TriggerReason::kUserUpdate, "w", {"e"}, kT0 + 700ms)), first);
  EXPECT_EQ(queue.snapshot()[0].reason, TriggerReason::kUserUpdate);
  EXPECT_EQ(queue.snapshot()[0].due, kT0 + 700ms);

  // An empty list covers the whole workspace and stays empty.
  EXPECT_EQ(queue.push(job(TriggerReason::kFileChange, "w", {})), first);
  EXPECT_THAT(queue.snapshot()[0].paths, IsEmpty());
  EXPECT_EQ(queue.push(job(TriggerReason::kFileChange, "w", {"f"})), first);
  EXPECT_THAT(queue.snapshot()[0].paths, IsEmpty());

  // Another kind or workspace is a job of its own.
  EXPECT_NE(queue.push(job(TriggerReason::kUserRebuild, "w", {})), first);
  EXPECT_NE(queue.push(job(TriggerReason::kFileChange, "v", {"a"})), first);
  EXPECT_EQ(queue.snapshot().size(), 3U);
}

TEST(JobQueueTest, PathListOfTheCapBecomesTheWholeWorkspace) {
  JobQueue queue;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kJobPathCap; ++i) paths.push_back("p" + std::to_string(i));
  queue.push(job(TriggerReason::kFileChange, "w", paths));
  EXPECT_EQ(queue.snapshot()[0].paths.size(), kJobPathCap);
  queue.push(job(TriggerReason::kFileChange, "w", {"p0"}));
  EXPECT_THAT(queue.snapshot()[0].paths, IsEmpty());
}

// A full queue makes room by evicting low-value work first and refuses when
// only bootstrap, rebuild and user update jobs stand in it.
TEST(JobQueueTest, FullQueueEvictsLowValueWork) {
  JobQueue queue;
  for (std::size_t i = 0; i + 2 < kJobQueueBound; ++i) queue.push(job(TriggerReason::kUserRebuild, "r" + std::to_string(i), {}));
  queue.push(job(TriggerReason::kFileChange, "inc", {"a"}, kT0));
  queue.push(job(TriggerReason::kIdleReconcile, "rec", {}, kT0 + 1s));
  ASSERT_EQ(queue.snapshot().size(), kJobQueueBound);
  ASSERT_TRUE(queue.push(job(TriggerReason::kUserRebuild, "new1", {})));
  ASSERT_TRUE(queue.push(job(TriggerReason::kUserRebuild, "new2", {})));
  std::vector<std::string> kept;
  for (const auto& queued : queue.snapshot()) kept.push_back(queued.workspace_key);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), "rec"), 0);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), "inc"), 0);
  EXPECT_EQ(queue.push(job(TriggerReason::kUserRebuild, "new3", {})), std::nullopt);
}

TEST(JobQueueTest, DueJobsComeInRunOrderAndRunningWorkspacesWait) {
  JobQueue queue;
  queue.push(job(TriggerReason::kIdleReconcile, "a", {}, kT0));
  queue.push(job(TriggerReason::kUserUpdate, "b", {}, kT0 + 2s));
  queue.push(job(TriggerReason::kUserUpdate, "c", {}, kT0 + 1s));
  queue.push(job(TriggerReason::kUserRebuild, "d", {}, kT0 + 3s));
  queue.push(job(TriggerReason::kFileChange, "e", {"x"}, kT0));  // due at +750 ms
  ASSERT_TRUE(queue.try_claim_run("c"));
  EXPECT_FALSE(queue.try_claim_run("c"));
  std::vector<std::string> order;
  for (const auto& due : queue.take_due(kT0 + 5s)) order.push_back(due.workspace_key);
  EXPECT_THAT(order, ElementsAre("d", "e", "b", "a"));
  EXPECT_EQ(queue.snapshot().size(), 1U);
  queue.finish_run("c");
  EXPECT_EQ(queue.take_due(kT0 + 5s).size(), 1U);
}

// The back-off doubles from 2 s up to 240 s, with a fixed jitter of the job
// id below a quarter of the delay.
TEST(JobQueueTest, FailedJobsBackOff) {
  const std::string id = "job-00000000000000000000000000000001";
  const std::pair<std::uint32_t, std::int64_t> expected[] = {{0, 2000}, {1, 4000}, {6, 128000}, {7, 240000}, {30, 240000}};
  for (const auto& [attempts, delay] : expected) {
    SCOPED_TRACE(attempts);
    const auto total = job_retry_delay(id, attempts).count();
    EXPECT_GE(total, delay);
    EXPECT_LT(total, delay + delay / 4 + 1);
    EXPECT_EQ(job_retry_delay(id, attempts), job_retry_delay(id, attempts));
  }
  JobQueue queue;
  auto failed = job(TriggerReason::kUserUpdate, "w", {});
  ASSERT_TRUE(queue.try_claim_run("w"));
  queue.reschedule_failed(failed, kT0);
  ASSERT_EQ(queue.snapshot().size(), 1U);
  EXPECT_EQ(queue.snapshot()[0].due, kT0 + job_retry_delay(failed.job_id, 0));
  EXPECT_TRUE(queue.try_claim_run("w"));
  EXPECT_EQ(queue.purge_scope("w"), 1U);
  EXPECT_TRUE(queue.try_claim_run("w"));
}

}  // namespace
}  // namespace qz::project_context
