/*
 * Checks how commit history widens what the store finds: paths changed in one commit with a seed
 * path are its partners, and a claim about a partner can be retrieved for a change to the seed.
 * The tests write rows straight into the tables through the store's lock, then read them back
 * through the query functions. The last test uses the same fixture for job records, which do not
 * depend on commits.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "project_context/compiler/candidate_retrieval.hpp"
#include "project_context/store/claim_store.hpp"
#include "project_context/store/scope_queries.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CoChangeTest : public ::testing::Test {
 protected:
  CoChangeTest() {
    auto opened = ContextStore::open((dir.path() / "project-context.sqlite3").string());
    EXPECT_TRUE(opened.has_value());
    store = *opened;
  }
  // One commit that changed `paths` together.
  void commit(const std::vector<std::string>& paths, const std::string& project = "p") {
    // Rows that share a hash count as one commit, so the counter gives every call a new hash: c1,
    // then c2, whatever the project.
    const std::string hash = "c" + std::to_string(++commits);
    for (const auto& path : paths) {
      ASSERT_TRUE(store->lock()
                      ->execute("INSERT INTO pc_git_path_changes (project_key, commit_hash, path) VALUES (?1, ?2, ?3)",
                                project, hash, path)
                      .has_value());
    }
  }
  // Declared before the store, so the fixture lets go of the store before the directory object is
  // destroyed.
  testing::ScopedTempDir dir;
  std::shared_ptr<ContextStore> store;
  int commits = 0;
};

TEST_F(CoChangeTest, PartnersByTheirSummedHits) {
  // For the seeds a and b, c gets 3 from a and 2 from b, while d gets its 5 from a alone.
  for (int i = 0; i < 3; ++i) commit({"a", "c"});
  for (int i = 0; i < 2; ++i) commit({"b", "c"});
  for (int i = 0; i < 5; ++i) commit({"a", "d"});
  commit({"a", "b"});
  commit({"a", "z"}, "other-project");
  // c and d both total 5: path order; the seed b never comes back.
  EXPECT_THAT(read_co_changed_paths(*store, "p", {"a", "b"}, 10), ElementsAre("c", "d"));
  EXPECT_THAT(read_co_changed_paths(*store, "p", {"b", "b"}, 10), ElementsAre("c", "a"));
  // A limit of 0 still gives one path: a changed 5 times with d and 3 times with c, so d is the
  // one.
  EXPECT_THAT(read_co_changed_paths(*store, "p", {"a"}, 0), ElementsAre("d"));
  // Each seed's read is limited too: a's best one is d alone, so c sums only b's 2.
  EXPECT_THAT(read_co_changed_paths(*store, "p", {"a", "b"}, 1), ElementsAre("d"));
  EXPECT_THAT(read_co_changed_paths(*store, "p", {}, 10), IsEmpty());
}

TEST_F(CoChangeTest, RetrievalFollowsTheChangedFilesPartners) {
  for (int i = 0; i < 2; ++i) commit({"src/parser.rs", "src/lexer.rs"});
  StoredClaim claim;
  claim.id = "lexer";
  claim.project_key = "p";
  claim.workspace_key = "w";
  claim.claim_type = "architecture";
  claim.claim_text = "the lexer hands tokens over one at a time";
  // The claim names the partner, not the changed file, and the task text "x" is no word of the
  // claim, so the shared commits are what links them.
  claim.paths = {"src/lexer.rs"};
  claim.status = "verified";
  claim.created_at = claim.updated_at = "2026-12-01T00:00:00.000Z";
  ASSERT_TRUE(upsert_claims(*store, {claim}).has_value());
  TaskClassification task;
  task.task_text = "x";
  RetrievalInput input{.project_key = "p",
                       .workspace_key = "w",
                       .task = &task,
                       .live_changed_paths = {"src/parser.rs"},
                       .budget = std::chrono::seconds(1)};
  const auto candidates = retrieve_context_candidates(*store, input);
  ASSERT_EQ(candidates.size(), 1U);
  EXPECT_TRUE(candidates[0].co_change_hit);
  // One hop: from the changed parser.rs to lexer.rs, its partner in both commits.
  EXPECT_EQ(candidates[0].hop_distance, 1);
}

TEST_F(CoChangeTest, RecentJobsIncludeProjectWideRows) {
  // j1 belongs to the project, j2 has an empty project key and so counts for any project, and j3
  // belongs to another project.
  ASSERT_TRUE(store->lock()
                  ->execute_batch("INSERT INTO pc_jobs (job_id, project_key, workspace_key, kind, started_at, outcome, "
                                  "duration_ms) VALUES ('j1', 'p', 'w', 'reconcile', '2026-01-02', 'ok', -5), "
                                  "('j2', '', '', 'prune', '2026-01-01', 'ok', 7), "
                                  "('j3', 'q', 'w', 'prune', '2026-01-03', 'ok', 7);")
                  .has_value());
  // A limit of 0 reads one row, the newest by start time. j3 started later but is not of this
  // project.
  const auto jobs = read_recent_jobs(*store, "p", 0);
  ASSERT_EQ(jobs.size(), 1U);
  EXPECT_EQ(jobs[0].job_id, "j1");
  // The stored duration of -5 reads back as 0 rather than wrapping round to a huge unsigned
  // number.
  EXPECT_EQ(jobs[0].duration_ms, 0U);
  EXPECT_EQ(read_recent_jobs(*store, "p", 10).size(), 2U);
}

}  // namespace
}  // namespace qz::project_context
