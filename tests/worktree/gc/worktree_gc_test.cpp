/*
 * Runs the worktree collection on real repositories and checks what it removes, quarantines, lists
 * or leaves. Each test lays out checkouts, branches, trash or staging folders and seeds session
 * rows, then calls run(), which passes a clock fixed at kNowMs. The rows matter twice: a row
 * protects the checkout or branch it names, and at least one worktree session is needed before
 * anything is visited. The last test checks the age rules of the quarantine without a repository.
 */
#include "worktree/gc/worktree_gc.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "support/text_file.hpp"
#include "storage/records/session_rows.hpp"
#include "worktree/gc/start_leftovers.hpp"
#include "worktree/gc/trash_ageing.hpp"
#include "worktree/removal/removal_fixture.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;

// The injected now is the real one, so that a folder written by the test
// has a fresh modification time.
const std::int64_t kNowMs = time::unix_millis();

class WorktreeGcTest : public testing::RemovalRepoTest {
 protected:
  void SetUp() override {
    RemovalRepoTest::SetUp();
    auto opened = storage::open_main_database((data_.path() / "quillarbor.db").string());
    ASSERT_TRUE(opened.has_value());
    db_ = std::make_unique<storage::Database>(std::move(*opened));
  }

  // Inserts a closed session of the fixture's project. Without a worktree path the column is NULL:
  // such a row with "worktree" isolation turns the collection on but protects no checkout.
  void add_session(const std::string& id, const std::string& isolation, const std::optional<fs::path>& worktree) {
    auto inserted = db_->with_connection([&](storage::Connection& c) -> Result<void> {
      QZ_TRY_VOID(storage::with_context(
          storage::execute_sql_with_params(
              c,
              "INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path) "
              "VALUES (?1, 'n', ?2, 'closed', '2024-01-01', ?3, ?4)",
              id, project().string(), isolation, worktree ? std::optional<std::string>(worktree->string()) : std::nullopt),
          "seed: "));
      return {};
    });
    ASSERT_TRUE(inserted.has_value()) << inserted.error().display();
  }

  void run() {
    // The same instant is used for the folder names and for the pass, so ages come out exact to
    // the millisecond however long the test takes.
    const time::ManualClock clock(time::from_unix_millis(kNowMs));
    run_worktree_gc(*db_, clock);
  }

  qz::testing::ScopedTempDir data_;
  // Needs data_ to be constructed first, so the order of these members matters. db_ comes last and
  // is therefore closed before the folder is removed.
  qz::testing::ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", data_.path().string()};
  std::unique_ptr<storage::Database> db_;
};

TEST_F(WorktreeGcTest, AgesQuarantineOnTheInjectedClockAndRemovesOnlyRowlessCleanCheckouts) {
  // Three checkouts that differ in one thing each: the first has a row, the second has none, the
  // third has none but carries an edit.
  const auto kept_by_row = add_worktree("session-row");
  const auto rowless = add_worktree("rowless");
  const auto rowless_dirty = add_worktree("rowless-dirty");
  qz::testing::write_text_file(rowless_dirty / "README.md", "edited\n");
  add_session("s1", "worktree", kept_by_row);

  const auto trash = root() / ".trash";
  const auto outside = data_.path() / "outside";
  qz::testing::write_text_file(outside / "keep.txt", "keep");
  const std::int64_t limit = kQuarantineAgeLimitMs;
  // The number after the last dash is the time of quarantine. This one is one millisecond past the
  // limit and goes, while the next is exactly at the limit and stays.
  qz::testing::write_text_file(trash / fmt::format("old-{}", kNowMs - limit - 1) / "x", "x");
  qz::testing::write_text_file(trash / fmt::format("edge-{}", kNowMs - limit) / "x", "x");
  // Read as stamp 5, five milliseconds after the epoch, so it is long past the limit although the
  // folder was written just now.
  qz::testing::write_text_file(trash / "plus-+5" / "x", "x");
  qz::testing::write_text_file(trash / "nodash" / "x", "x");  // fresh modification time
  // An old entry that is a link to a folder elsewhere: the link has to go, but the folder it
  // points to must not be emptied through it.
  fs::create_directory_symlink(outside, trash / fmt::format("link-{}", kNowMs - limit - 1));

  run();

  EXPECT_FALSE(fs::exists(trash / fmt::format("old-{}", kNowMs - limit - 1)));
  EXPECT_TRUE(fs::exists(trash / fmt::format("edge-{}", kNowMs - limit)));
  EXPECT_FALSE(fs::exists(trash / "plus-+5"));
  EXPECT_TRUE(fs::exists(trash / "nodash"));
  // Asks about the link itself. Following it would also give false for a link left dangling, and
  // so hide that it was never removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(trash / fmt::format("link-{}", kNowMs - limit - 1))));
  EXPECT_EQ(qz::testing::read_text_file(outside / "keep.txt"), "keep");

  EXPECT_TRUE(registered(kept_by_row));
  EXPECT_FALSE(fs::exists(rowless));
  EXPECT_FALSE(registered(rowless));
  // No row protects it, so the uncommitted edit alone keeps it.
  EXPECT_TRUE(registered(rowless_dirty));
}

// A start killed during its `git worktree add` left the checkout locked
// "initializing" and wrote no row: the collection finishes the add and then
// removes the checkout as any clean rowless one.
TEST_F(WorktreeGcTest, ARowlessInterruptedAddIsFinishedAndCollected) {
  // Its only purpose is to make the collection run; it names no checkout, so the interrupted one
  // stays rowless.
  add_session("s1", "worktree", std::nullopt);
  const auto interrupted = add_interrupted_worktree("qz/44444444-killed");
  ASSERT_TRUE(registered(interrupted));
  run();
  EXPECT_FALSE(fs::exists(interrupted));
  EXPECT_FALSE(registered(interrupted));
}

// Killed starts left "qz/" branches that no row names, and a worktree of a
// project whose rows are all gone, which no view lists. The pass lists the
// worktree and deletes a start's branch only while it is exactly as its
// creation left it; a branch that moved, one checked out, a row's branch and
// a branch of another form stay.
TEST_F(WorktreeGcTest, LeftoversOfKilledStartsAreListedAndUntouchedBranchesDeleted) {
  add_session("s1", "worktree", std::nullopt);
  repo_.git("branch qz/aaaaaaaa-untouched");
  repo_.git("branch qz/bbbbbbbb-moved");
  // Makes a commit with the same files as HEAD and HEAD as its parent, without touching a branch.
  // The branch moved onto it differs by its commit only, which must be enough to keep it.
  const std::string moved_to = repo_.git_output("commit-tree HEAD^{tree} -p HEAD -m later");
  // The hash is cut at the newline that ends git's output.
  repo_.git("update-ref refs/heads/qz/bbbbbbbb-moved " + moved_to.substr(0, moved_to.find('\n')));
  const auto checked_out = add_worktree("qz/cccccccc-checked-out");
  qz::testing::write_text_file(checked_out / "work.txt", "unsaved\n");  // the collection keeps it
  repo_.git("branch qz/dddddddd-named");
  repo_.git("branch qz/not-a-start");
  // add_session leaves the branch column unset, so the row is given its branch here.
  auto named = db_->with_connection([&](storage::Connection& c) -> Result<void> {
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(c, "UPDATE sessions SET branch = 'qz/dddddddd-named' WHERE id = 's1'"),
        "seed: "));
    return {};
  });
  ASSERT_TRUE(named.has_value());

  // A second repository that no session row mentions. Its worktree is put at the path the program
  // itself would choose under the shared root, so the pass can come upon it there.
  qz::testing::GitRepo rowless_project;
  rowless_project.commit_file("README.md", "other\n", "first");
  const auto lost = session_worktree_path(root(), rowless_project.path(), "qz/eeeeeeee-lost");
  fs::create_directories(lost.parent_path());
  rowless_project.git("worktree add -q -b qz/eeeeeeee-lost " + qz::testing::shell_quote(lost.string()));

  run();
  auto branch_exists = [](const qz::testing::GitRepo& repo, const std::string& branch) {
    // The full ref name keeps a tag of the same name from matching, and a missing ref makes the
    // command fail, which leaves no value.
    return git::git_stdout_trimmed(repo.path(), {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch})
        .has_value();
  };
  EXPECT_FALSE(branch_exists(repo_, "qz/aaaaaaaa-untouched"));
  for (const char* kept : {"qz/bbbbbbbb-moved", "qz/cccccccc-checked-out", "qz/dddddddd-named", "qz/not-a-start"}) {
    EXPECT_TRUE(branch_exists(repo_, kept)) << kept;
  }
  EXPECT_TRUE(branch_exists(rowless_project, "qz/eeeeeeee-lost"));
  EXPECT_TRUE(registered(checked_out));

  auto rows = storage::list_session_rows(*db_);
  ASSERT_TRUE(rows.has_value());
  // Sweeps once more after the pass to see what is still left. The untouched branch is already
  // deleted and so cannot appear.
  const auto leftovers = sweep_start_leftovers(*rows);
  ASSERT_EQ(leftovers.worktrees.size(), 1u);
  EXPECT_EQ(leftovers.worktrees[0].checkout, lost);
  EXPECT_EQ(leftovers.worktrees[0].project, fs::canonical(rowless_project.path()));
  std::vector<std::string> kept;
  for (const auto& branch : leftovers.branches) kept.push_back(branch.branch + ": " + branch.kept_because);
  std::sort(kept.begin(), kept.end());
  // The row's branch and the one of another form are absent: they are not counted as leftovers, so
  // no reason is given for them. Sorting above makes the order of the sweep irrelevant.
  EXPECT_EQ(kept, (std::vector<std::string>{"qz/bbbbbbbb-moved: it moved after it was created",
                                            "qz/cccccccc-checked-out: it is checked out in " + checked_out.string(),
                                            "qz/eeeeeeee-lost: it is checked out in " + lost.string()}));
}

// Removals killed after git moved their checkouts into the staging folder:
// a whole clean one goes, one cut off while it was being deleted and one
// that is no checkout any more go to the quarantine, one with new work stays
// where it is; all without any session row.
TEST_F(WorktreeGcTest, WhatKilledRemovalsLeftInTheStagingFolderIsDecidedAgain) {
  const auto staging = root() / ".cleanup-staging";
  fs::create_directories(staging);
  // Moves a checkout through git, so that its registration follows it to the new path, and gives
  // it the "cleanup-" prefix that the folder "not-ours" lacks.
  const auto staged = [&](const std::string& branch) {
    const auto checkout = add_worktree(branch);
    const auto target = staging / ("cleanup-" + branch);
    repo_.git("worktree move " + qz::testing::shell_quote(checkout.string()) + " " +
              qz::testing::shell_quote(target.string()));
    return target;
  };
  const auto whole = staged("whole");
  const auto cut_off = staged("cut-off");
  // A missing tracked file is how a checkout looks when its deletion had begun.
  fs::remove(cut_off / "README.md");
  const auto unlinked = staged("unlinked");
  // Without its .git file the folder is no longer tied to the repository, so git cannot be asked
  // whether it is clean.
  fs::remove(unlinked / ".git");
  const auto with_work = staged("with-work");
  qz::testing::write_text_file(with_work / "notes.txt", "work\n");
  const auto foreign = staging / "not-ours";
  qz::testing::write_text_file(foreign / "x", "x");

  run();

  EXPECT_FALSE(fs::exists(whole));
  EXPECT_FALSE(registered(whole));
  EXPECT_TRUE(registered(with_work));
  EXPECT_EQ(qz::testing::read_text_file(with_work / "notes.txt"), "work\n");
  EXPECT_TRUE(fs::exists(foreign / "x"));
  std::vector<std::string> quarantined;
  std::error_code ec;
  // The error code keeps a missing trash folder from throwing; the list is then empty and the
  // comparison below fails instead.
  for (fs::directory_iterator it(root() / ".trash", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Cuts the stamp off at the last dash: "cleanup-cut-off-1700" becomes "cleanup-cut-off",
    // although the name has dashes of its own.
    quarantined.push_back(name.substr(0, name.rfind('-')));
  }
  std::sort(quarantined.begin(), quarantined.end());
  EXPECT_EQ(quarantined, (std::vector<std::string>{"cleanup-cut-off", "cleanup-unlinked"}));
  for (const auto& gone : {cut_off, unlinked}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  EXPECT_FALSE(registered(cut_off));
}

TEST_F(WorktreeGcTest, WithoutWorktreeSessionsNothingIsVisited) {
  const auto rowless = add_worktree("rowless");
  add_session("s1", "shared", std::nullopt);
  // Stamp 1 is far past the age limit and the checkout above is clean and rowless. Both would go
  // in a pass that ran, so their survival shows that a shared session does not start one.
  qz::testing::write_text_file(root() / ".trash" / "old-1" / "x", "x");
  run();
  EXPECT_TRUE(registered(rowless));
  EXPECT_TRUE(fs::exists(root() / ".trash" / "old-1"));
}

TEST(QuarantineStampTest, ReadsTheTextAfterTheLastDash) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> stamp;
  };
  // A plus sign before digits is accepted, so "a-b-+5" gives 5. A sign alone, trailing letters, no
  // text, no dash and a number too large for 64 bits all give no stamp.
  const Case cases[] = {
      {"wt-1700", 1700},       {"a-b-+5", 5},        {"ends-", std::nullopt}, {"nodash", std::nullopt},
      {"plus-+", std::nullopt}, {"x-12a", std::nullopt},
      {"huge-999999999999999999999999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto stamp = quarantine_name_stamp(c.name);
    // Stops before the values are compared if only one side has a stamp.
    ASSERT_EQ(stamp.has_value(), c.stamp.has_value()) << c.name;
    if (stamp) {
      EXPECT_EQ(static_cast<std::uint64_t>(*stamp), *c.stamp) << c.name;
    }
  }
  // A stamp five milliseconds ahead of now must not be taken for a great age. The two lines below
  // fix the limit as exclusive: exactly at it stays, one millisecond more goes.
  EXPECT_FALSE(quarantine_aged_out(kNowMs + 5, kNowMs));
  EXPECT_FALSE(quarantine_aged_out(kNowMs - kQuarantineAgeLimitMs, kNowMs));
  EXPECT_TRUE(quarantine_aged_out(kNowMs - kQuarantineAgeLimitMs - 1, kNowMs));
}

}  // namespace
}  // namespace qz::worktree
