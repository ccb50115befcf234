/*
 * Drives the start-up settling of worktree adds that were cut off, against a real git repository
 * and database. A helper leaves a checkout as a killed add would and notes it, then settle() runs
 * the start-up step and returns the text it reported. Settling is repeated within the test,
 * because what is kept and what is reported depend on earlier runs and on the files then in the
 * checkout.
 */
#include "worktree/gc/interrupted_adds.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "storage/database.hpp"
#include "support/text_file.hpp"
#include "worktree/removal/removal_fixture.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class InterruptedAddsTest : public testing::RemovalRepoTest {
 protected:
  void SetUp() override {
    RemovalRepoTest::SetUp();
    // The database lies in the same folder that is passed to the settling step as the data folder.
    auto opened = storage::open_main_database((data_.path() / "quillarbor.db").string());
    ASSERT_TRUE(opened.has_value());
    db_ = std::make_unique<storage::Database>(std::move(*opened));
  }

  // An add killed in git's checkout, noted as the creation notes it.
  fs::path noted_interrupted_add(const std::string& branch) {
    const auto checkout = add_interrupted_worktree(branch);
    // The note has to describe the add as it was made. The commit is cut to 40 characters, the
    // length of a SHA-1 hash, which drops the newline after git's output.
    auto noted = note_worktree_add({.project = project().string(),
                                    .checkout = checkout.string(),
                                    .branch = branch,
                                    .start_commit = repo_.git_output("rev-parse HEAD").substr(0, 40)});
    // Both levels must hold: the call did not fail, and the value it returned is true.
    EXPECT_TRUE(noted.has_value() && *noted);
    return checkout;
  }

  // What the start reports.
  std::string settle() {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* err = ::open_memstream(&text, &size);
    settle_interrupted_worktree_adds(*db_, data_.path(), err);
    // The stream sets text and size reliably only once it is flushed or closed, so it is closed
    // before the copy. The buffer then belongs to the caller, who frees it.
    std::fclose(err);
    std::string said(text, size);
    std::free(text);
    return said;
  }

  [[nodiscard]] bool branch_exists(const std::string& branch) const {
    // Listing a branch that does not exist succeeds with no output, so the output decides and not
    // the exit status.
    return !repo_.git_output("branch --list " + branch).empty();
  }

  qz::testing::ScopedTempDir data_;
  // Reads data_, so it must be declared after it. As a member it is set before SetUp runs.
  qz::testing::ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", data_.path().string()};
  std::unique_ptr<storage::Database> db_;
};

// An add with nothing of the user's in it goes with its branch; one where a
// file was put meanwhile stays, reported once, until the file is gone.
TEST_F(InterruptedAddsTest, AnAddIsUndoneOnlyOnceNothingButGitsOwnWorkIsInIt) {
  const auto plain = noted_interrupted_add("qz/plain");
  const auto worked_in = noted_interrupted_add("qz/worked-in");
  qz::testing::write_text_file(worked_in / "mine.txt", "the user's\n");

  const std::string first = settle();
  EXPECT_THAT(first, HasSubstr("[startup] Undid the interrupted worktree add " + plain.string()));
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_FALSE(branch_exists("qz/plain"));
  EXPECT_THAT(repo_.git_output("worktree list --porcelain"), Not(HasSubstr(plain.string())));
  EXPECT_THAT(first, HasSubstr("[startup] Kept what the interrupted worktree add " + worked_in.string() + " left"));
  EXPECT_EQ(qz::testing::read_text_file(worked_in / "mine.txt"), "the user's\n");
  EXPECT_TRUE(branch_exists("qz/worked-in"));

  // The kept add is still there but was reported by the first run, so the second one is silent.
  EXPECT_EQ(settle(), "");
  EXPECT_TRUE(fs::exists(worked_in / "mine.txt"));

  // With the user's file gone the checkout holds only git's work again, and the next run undoes it
  // although an earlier one kept it.
  fs::remove(worked_in / "mine.txt");
  EXPECT_THAT(settle(), HasSubstr("[startup] Undid the interrupted worktree add " + worked_in.string()));
  EXPECT_FALSE(fs::exists(worked_in));
  EXPECT_FALSE(branch_exists("qz/worked-in"));
  EXPECT_EQ(settle(), "");
}

}  // namespace
}  // namespace qz::worktree
