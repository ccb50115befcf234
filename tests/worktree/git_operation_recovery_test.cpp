/*
 * These tests store a git operation record in a database under a temporary folder and run
 * recover_git_operation on it with a fake undo callback, so no git repository is touched. They
 * then read the record back to see what the recovery left in it. Together they fix that one
 * record's undo is applied once, that the callback's error both reaches the caller and decides the
 * stored status, and that a recovery claimed but not finished is closed by a separate call.
 */
#include "worktree/operations/git_operation_recovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storage/database.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "worktree/operations/git_operation_history.hpp"

namespace qz::worktree {
namespace {

using git::GitOpError;
using git::GitOpErrorKind;
using qz::testing::IsOk;

// The callback from answering() checks that expectedSha arrives as "def", so the two must be
// changed together.
constexpr const char* kToken =
    R"({"op":"commit","prevBranch":"main","prevSha":"abc","branchName":null,"undoable":true,)"
    R"("expectedBranch":"main","expectedSha":"def","branchSha":null})";

class GitOperationRecoveryTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests may use database_ without
  // checking it.
  void SetUp() override {
    auto opened = storage::open_main_database((dir_.path() / "main.db").string());
    ASSERT_THAT(opened, IsOk());
    database_.emplace(std::move(*opened));
  }

  // A "succeeded" operation starts with the recovery status "available", a "failed" one with
  // "unavailable".
  std::string store(std::string status = "succeeded") {
    auto stored = record_git_operation(*database_,
                                       {.project_path = "/p",
                                        .repository_path = "/p/wt",
                                        .operation = "commit",
                                        .status = std::move(status),
                                        .message = "",
                                        .undo_token_json = kToken},
                                       1);
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions that
    // return void.
    EXPECT_THAT(stored, IsOk());
    return stored->id;
  }

  git::GitOperationRecord reread(const std::string& id) {
    return git::get_git_operation_record(*database_, id, "/p/wt").value().value();
  }

  Result<git::GitOpResult, GitOpError> recover(const std::string& id, const ApplyUndoToken& undo,
                                               const std::string& project = "/p/wt") {
    // The clock is fixed at 777, so recovered_at can be compared exactly.
    return recover_git_operation(*database_, project, id, undo, [] { return std::int64_t{777}; });
  }

  // Declared before database_ and so destroyed after it: the folder outlives the open database
  // file.
  qz::testing::ScopedTempDir dir_;
  std::optional<storage::Database> database_;
};

// The answer is copied into the callable, which may run many times, but the checkouts vector is
// held by pointer and must outlive it. With a null pointer no paths are collected.
ApplyUndoToken answering(Result<git::GitOpResult, GitOpError> answer, std::vector<std::string>* checkouts = nullptr) {
  return [answer, checkouts](const std::string& checkout, const git::UndoToken& token) {
    EXPECT_EQ(token.expected_sha, "def");
    if (checkouts != nullptr) checkouts->push_back(checkout);
    return answer;
  };
}

TEST_F(GitOperationRecoveryTest, AppliesOnceAndRecordsTheOutcome) {
  const std::string id = store();
  std::vector<std::string> checkouts;
  auto done = recover(id, answering(git::GitOpResult{.message = "Undone."}, &checkouts));
  ASSERT_THAT(done, IsOk());
  EXPECT_EQ(done->message, "Undone.");
  EXPECT_THAT(checkouts, ::testing::ElementsAre("/p"));  // the undo runs in the record's project
  EXPECT_EQ(reread(id).recovery_status, "recovered");
  EXPECT_EQ(reread(id).recovered_at, 777);

  // This callback would answer with success, so the refusal comes from the recorded status alone.
  auto again = recover(id, answering(git::GitOpResult{}));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), (GitOpError{GitOpErrorKind::kUnsafeUndo, "This recovery point is no longer available.",
                                       "recovery status is recovered"}));
}

TEST_F(GitOperationRecoveryTest, RefusalsAndUndoFailures) {
  const std::string unavailable = store("failed");
  auto refused = recover(unavailable, answering(git::GitOpResult{}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().raw, "recovery status is unavailable");

  auto foreign = recover(store(), answering(git::GitOpResult{}), "/p");  // the project, not the record's checkout
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().message, "This recovery point does not belong to the open project.");

  struct Case {
    GitOpErrorKind kind;
    std::string status;
  };
  // A stale preview or an unsafe undo ends as "rejected", an unknown error as "failed". Each case
  // stores its own record, so no status carries over.
  for (const auto& c : {Case{GitOpErrorKind::kStalePreview, "rejected"}, Case{GitOpErrorKind::kUnsafeUndo, "rejected"},
                        Case{GitOpErrorKind::kUnknown, "failed"}}) {
    const std::string id = store();
    const GitOpError error{c.kind, "The branch moved.", "raw"};
    auto failed = recover(id, answering(fail(error)));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), error);  // passed through unchanged
    EXPECT_EQ(reread(id).recovery_status, c.status);
    EXPECT_EQ(reread(id).recovery_error, "The branch moved.");
  }
}

// Four threads race for one record through the same database. Both counters must end at 1: the
// losers neither run the undo nor report success.
TEST_F(GitOperationRecoveryTest, ConcurrentRecoveriesApplyOneUndo) {
  const std::string id = store();
  std::atomic<int> applied = 0;
  ApplyUndoToken counting = [&](const std::string&, const git::UndoToken&) -> Result<git::GitOpResult, GitOpError> {
    ++applied;
    return git::GitOpResult{.message = "Undone."};
  };
  std::vector<std::thread> threads;
  std::atomic<int> succeeded = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (recover(id, counting).has_value()) ++succeeded;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(applied.load(), 1);
  EXPECT_EQ(succeeded.load(), 1);
}

// A recovery cut off by the end of the process stays "recovering" and can
// never be claimed again; the next start marks it failed.
TEST_F(GitOperationRecoveryTest, InterruptedRecoveriesAreFailedAtStart) {
  const std::string interrupted = store();
  const std::string untouched = store();
  // Claiming without running an undo leaves the record as a process that ended midway would.
  ASSERT_THAT(git::claim_git_recovery(*database_, interrupted, "/p/wt"), qz::testing::HasValue(true));
  // The 1 is the number of records changed; the unclaimed one is not counted.
  ASSERT_THAT(git::fail_interrupted_git_recoveries(*database_), qz::testing::HasValue(1));
  EXPECT_EQ(reread(interrupted).recovery_status, "failed");
  EXPECT_EQ(reread(interrupted).recovery_error, std::string(git::kInterruptedRecoveryText));
  EXPECT_EQ(reread(untouched).recovery_status, "available");
}

}  // namespace
}  // namespace qz::worktree
