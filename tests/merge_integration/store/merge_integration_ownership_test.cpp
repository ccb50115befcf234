/*
 * Tests the ownership recheck against a real ledger database and real directories. The fixture
 * stores a session and an active run that agree, and `recheck` asks for them with matching
 * arguments. The refusal tests then change a row or an argument and compare the error. State
 * carries over within a test, so a case has to undo the previous change before it makes its own,
 * or the wrong mismatch would be reported. The errors also pin an order: paths are resolved first,
 * then the run is looked up, then the session's row is compared.
 */
#include "merge_integration/store/merge_integration_ownership.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "support/records_file.hpp"

namespace qz::merge_integration {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::RecordsFile;
using ::qz::testing::HasError;
using ::qz::testing::IsOk;

// One active run r1 of session s1 on a real project and worktree, whose
// session row carries the same identity; each case bends one thing.
struct OwnershipRecheck : ::testing::Test {
  // Has to stay the first member: the two paths below are initialised from its directory, and
  // members are initialised in order of declaration.
  RecordsFile file;
  std::filesystem::path project = file.dir.path() / "project";
  std::filesystem::path worktree = file.dir.path() / "worktree";

  OwnershipRecheck() {
    // The directories must exist before the insert, since `std::filesystem::canonical` throws for
    // a missing path.
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(worktree);
    // The doubled braces come out of `fmt::format` as `{}`, so the run has an empty payload. The
    // recheck is still expected to succeed, so it has to work from the columns and not from a
    // decoded receipt.
    file.sql(fmt::format(
        "INSERT INTO sessions (id, name, project_path, isolation, worktree_path, branch, base_tree_sha, created_at) "
        "VALUES ('s1', 'n', '{0}', 'worktree', '{1}', 'qz/feature', 'tree1', 'c');"
        "INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, current_session_id, "
        "project_path, project_path_key, source_worktree_path, source_worktree_key, source_branch, base_branch, "
        "session_base_tree_sha, intent, status, payload_json, created_at, updated_at) VALUES ('r1', 1, 2, 's1', 's1', "
        "'{0}', '{2}', '{1}', '{3}', 'qz/feature', 'main', 'tree1', 'finish_branch', 'active', '{{}}', 't', 't')",
        project.string(), worktree.string(), std::filesystem::canonical(project).string(),
        std::filesystem::canonical(worktree).string()));
  }

  auto recheck(std::string_view run_id = "r1", std::string_view session = "s1") {
    return recheck_merge_integration_ownership(file.db, run_id, session, project.string(), worktree.string(),
                                               "qz/feature");
  }
};

TEST_F(OwnershipRecheck, ReturnsTheRunReadAgain) {
  auto run = recheck();
  ASSERT_THAT(run, IsOk());
  EXPECT_EQ(run->run_id, "r1");
  EXPECT_EQ(run->revision, 2);
  EXPECT_EQ(run->session_base_tree_sha, "tree1");
}

// The same folders reached through links and a trailing slash still match.
TEST_F(OwnershipRecheck, ComparesPathsByTheirKeys) {
  // Both links have other text than the stored paths, so a plain string comparison would refuse
  // them.
  std::filesystem::create_directory_symlink(project, file.dir.path() / "project-link");
  std::filesystem::create_directory_symlink(worktree, file.dir.path() / "worktree-link");
  EXPECT_THAT(recheck_merge_integration_ownership(file.db, "r1", "s1", (file.dir.path() / "project-link").string(),
                                                  (file.dir.path() / "worktree-link/").string(), "qz/feature"),
              IsOk());
  // A path that cannot be resolved fails before the run is read.
  auto unresolved = recheck_merge_integration_ownership(file.db, "ghost", "s1", (file.dir.path() / "gone").string(),
                                                        worktree.string(), "qz/feature");
  // The run id `ghost` does not exist either; getting the path error instead of "not found" is
  // what proves the order.
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_THAT(unresolved.error().display(),
              ::testing::HasSubstr("Invalid merge integration run: project_path cannot be resolved exactly: "));
}

TEST_F(OwnershipRecheck, RefusesEveryIdentityItDoesNotOwn) {
  const std::string not_owned =
      db_error("Merge integration run r1 does not own the supplied active Git/session identity");
  EXPECT_THAT(recheck("ghost"), HasError(db_error("Merge integration run not found: ghost")));
  for (const char* status : {"completed", "cancelled"}) {
    file.sql(fmt::format("UPDATE merge_integration_runs SET status = '{}'", status));
    EXPECT_THAT(recheck(), HasError(not_owned)) << status;
  }
  // Back to active, so that the session is the one mismatch left after the status loop.
  file.sql("UPDATE merge_integration_runs SET status = 'active', current_session_id = 's2'");
  EXPECT_THAT(recheck(), HasError(not_owned));
  // Now the argument and the run's column agree on s2, so the check gets as far as the sessions
  // table, which has no such row.
  EXPECT_THAT(recheck("r1", "s2"), HasError(db_error("Invalid merge integration run: session_id s2 does not "
                                                     "identify a durable session")));
  file.sql("UPDATE merge_integration_runs SET current_session_id = 's1'");
  EXPECT_THAT(recheck_merge_integration_ownership(file.db, "r1", "s1", project.string(), worktree.string(), "other"),
              HasError(not_owned));
}

// The session's own row must still name the run's worktree, branch and base tree.
TEST_F(OwnershipRecheck, RefusesASessionRowThatMovedOn) {
  const std::string moved = db_error(
      "Invalid merge integration run: session_id s1 does not own the canonical project/worktree/source-branch "
      "identity");
  for (const char* change : {"isolation = 'shared'", "branch = 'qz/other'", "base_tree_sha = 'tree2'",
                             "base_tree_sha = NULL"}) {
    file.sql(fmt::format("UPDATE sessions SET {}", change));
    EXPECT_THAT(recheck(), HasError(moved)) << change;
    // Restores all the columns the loop touches, so that the next change is tested alone.
    file.sql(fmt::format("UPDATE sessions SET isolation = 'worktree', worktree_path = '{}', branch = 'qz/feature', "
                         "base_tree_sha = 'tree1'",
                         worktree.string()));
  }
  // An unresolvable path in the session's row gives its own error, not the mismatch above. This
  // relies on `/elsewhere` not existing on the machine.
  file.sql("UPDATE sessions SET worktree_path = '/elsewhere'");
  EXPECT_THAT(recheck(), ::qz::testing::HasErrorContaining("session worktree_path cannot be resolved exactly"));
  file.sql(fmt::format("UPDATE sessions SET worktree_path = '{}'", worktree.string()));
  EXPECT_THAT(recheck(), IsOk());
}

}  // namespace
}  // namespace qz::merge_integration
