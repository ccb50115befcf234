// The inbox and the job store of a cabinet in a temp folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/fs/read_file.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/inbox_and_jobs.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::practice {
namespace {

// Checks the two stores kept under the cabinet's .quillarbor folder: inbox.json, with items added,
// read and acknowledged, and jobs.json, with jobs listed and switched on or off. Each test gets
// its own new cabinet, whose inbox starts empty and whose job list is filled in on the first
// listing. The calls go straight to the files through the cabinet's root path, so the concurrent
// test relies on the stores themselves to keep changes apart.
class InboxAndJobsTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = create_cabinet(temp_.path().string(), "Cabinet", "generic").value().root; }

  InboxItem item(std::string id) {
    InboxItem made;
    made.id = std::move(id);
    made.type = "portal_change";
    made.created_at = now_rfc3339();
    return made;
  }

  qz::testing::ScopedTempDir temp_;
  std::string root_;
};

TEST_F(InboxAndJobsTest, AckMarksTheItemAndUnknownIdsWriteNothing) {
  EXPECT_TRUE(read_inbox_json(root_).value().empty());
  ASSERT_TRUE(add_inbox_item(root_, item("a")).has_value());
  ASSERT_TRUE(add_inbox_item(root_, item("b")).has_value());
  const auto path = std::filesystem::path(root_) / ".quillarbor" / "inbox.json";
  const std::string before = fs::read_file(path).value();
  EXPECT_EQ(ack_inbox_item(root_, "zz").error(), "Inbox item 'zz' was not found.");
  // Comparing the whole text shows that a refused id leaves the file's content untouched, not just
  // its items.
  EXPECT_EQ(fs::read_file(path).value(), before);

  auto acked = ack_inbox_item(root_, "a");
  ASSERT_TRUE(acked.has_value()) << acked.error();
  ASSERT_EQ(acked->size(), 2u);
  EXPECT_EQ((*acked)[0].id, "b");  // newest first
  EXPECT_FALSE((*acked)[0].read);
  EXPECT_TRUE((*acked)[1].read);
}

TEST_F(InboxAndJobsTest, ConcurrentInboxChangesLoseNothing) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop moves on while the thread is still running.
    threads.emplace_back([&, i] { EXPECT_TRUE(add_inbox_item(root_, item("item-" + std::to_string(i))).has_value()); });
  }
  // Every add must be finished before the acks start, since acknowledging an id that is not yet
  // stored is an error.
  for (auto& t : threads) t.join();
  threads.clear();
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { EXPECT_TRUE(ack_inbox_item(root_, "item-" + std::to_string(i)).has_value()); });
  }
  for (auto& t : threads) t.join();
  auto items = read_inbox_json(root_);
  ASSERT_TRUE(items.has_value()) << items.error();
  // A lost update would show here as fewer than eight items, or below as one still unread.
  ASSERT_EQ(items->size(), 8u);
  for (const auto& entry : *items) EXPECT_TRUE(entry.read) << entry.id;
}

TEST_F(InboxAndJobsTest, JobsAreCompletedWithTheBuiltInsAndSwitched) {
  auto jobs = list_jobs(root_);
  ASSERT_TRUE(jobs.has_value()) << jobs.error();
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[0].id, "watch_open_cases");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(root_) / ".quillarbor" / "jobs.json"));

  auto enabled = set_job_enabled(root_, "watch_new_cases", true);
  ASSERT_TRUE(enabled.has_value());
  // Switching a job on gives it a next run time, and switching it off clears that time again.
  EXPECT_TRUE((*enabled)[1].next_run_at.has_value());
  auto disabled = set_job_enabled(root_, "watch_new_cases", false);
  ASSERT_TRUE(disabled.has_value());
  EXPECT_FALSE((*disabled)[1].enabled);
  EXPECT_FALSE((*disabled)[1].next_run_at.has_value());
  EXPECT_EQ(set_job_enabled(root_, "nope", true).error(), "Unknown job 'nope'.");
  // This is the folder above the cabinet, not a cabinet, so listing must fail.
  EXPECT_FALSE(list_jobs(temp_.path().string()).has_value());
}

}  // namespace
}  // namespace qz::practice
