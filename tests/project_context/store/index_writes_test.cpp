#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "project_context/store/index_writes.hpp"
#include "project_context/store/scope_queries.hpp"
#include "project_context/store/store_database.hpp"
#include "project_context/store/store_retention.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

StoredClaim source_claim(std::string id, std::vector<std::string> paths, std::string source = "generic") {
  StoredClaim c;
  c.id = std::move(id);
  c.project_key = "p";
  c.workspace_key = "w";
  c.claim_type = "structure";
  c.claim_text = "names " + c.id;
  c.paths = std::move(paths);
  c.source_id = std::move(source);
  c.created_at = c.updated_at = "2026-01-01T00:00:00.000Z";
  return c;
}

class IndexWritesTest : public ::testing::Test {
 protected:
  IndexWritesTest() : store(*ContextStore::open((dir.path() / "project-context.sqlite3").string())) {}
  std::vector<std::string> live_ids(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& c : read_claims_for_paths(*store, "p", "w", {path}, 50)) out.push_back(c.id);
    return out;
  }
  testing::ScopedTempDir dir;
  std::shared_ptr<ContextStore> store;
};

// Invalidation follows exact path membership: "%" and "_" in a removed
// file's name touch no claim about another file.
TEST_F(IndexWritesTest, InvalidationMatchesPathsExactly) {
  ASSERT_TRUE(upsert_claims(*store, {source_claim("c-percent", {"a%b"}), source_claim("c-plain", {"axb"}), source_claim("c-under", {"a_b"})})
                  .has_value());
  auto invalidated = invalidate_claims_for_paths(*store, "p", "w", {"a%b", "a_b"}, "removed");
  ASSERT_TRUE(invalidated.has_value());
  EXPECT_EQ(*invalidated, 2u);
  EXPECT_THAT(live_ids("axb"), ElementsAre("c-plain"));
  EXPECT_THAT(live_ids("a%b"), IsEmpty());
  EXPECT_EQ(count_scope_index(*store, "p", "w").live_claims, 1u);
  EXPECT_EQ(*invalidate_claims_for_paths(*store, "p", "w", {"a%b"}, "removed"), 0u);  // already invalidated
}

// A new snapshot of a source replaces its earlier claims, nodes and edges
// and leaves other sources alone.
TEST_F(IndexWritesTest, SnapshotReplacesOnlyItsOwnSource) {
  const auto dir_node = make_directory_node("p", "w", "src");
  const auto file_node = make_file_node("p", "w", "src/a.rs", "h");
  SourceSnapshot first{"generic", {source_claim("g-1", {"src/a.rs"}), source_claim("g-2", {"src/b.rs"})}, {dir_node, file_node},
                       {build_graph_edge(EdgeKind::kContains, dir_node.id, file_node.id, "listing", 1.0F)}};
  ASSERT_TRUE(replace_source_snapshot(*store, "p", "w", first).has_value());
  ASSERT_TRUE(upsert_claims(*store, {source_claim("other", {"src/a.rs"}, "agent")}).has_value());

  SourceSnapshot second{"generic", {source_claim("g-3", {"src/a.rs"})}, {file_node}, {}};
  ASSERT_TRUE(replace_source_snapshot(*store, "p", "w", second).has_value());
  EXPECT_THAT(live_ids("src/a.rs"), ElementsAre("g-3", "other"));
  EXPECT_THAT(live_ids("src/b.rs"), IsEmpty());
  // A claim invalidated by a change comes back when the source states it again.
  ASSERT_TRUE(invalidate_claims_for_paths(*store, "p", "w", {"src/a.rs"}, "changed").has_value());
  ASSERT_TRUE(replace_source_snapshot(*store, "p", "w", second).has_value());
  EXPECT_THAT(live_ids("src/a.rs"), ElementsAre("g-3"));
  EXPECT_THAT(search_claims_text(*store, "p", "w", {"g"}, 10), ::testing::SizeIs(1));  // old text rows gone
  auto lock = store->lock();
  EXPECT_EQ(*lock->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_nodes"), 1);
  EXPECT_EQ(*lock->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_edges"), 0);
}

TEST_F(IndexWritesTest, FilesAreReadBackAndDeletedWithTheirPathRows) {
  ASSERT_TRUE(upsert_scope_files(*store, "p", "w", {{"a.rs", "h1", 3, 10, "source", false}, {"b.md", "h2", 4, 20, "docs", true}})
                  .has_value());
  ASSERT_TRUE(upsert_scope_files(*store, "p", "", {{"a.rs", "shared", 3, 10, "source", false}, {"c.rs", "h3", 1, 1}})
                  .has_value());
  auto files = read_scope_files(*store, "p", "w");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].content_hash, "h1");  // the workspace's own row wins
  EXPECT_TRUE(files[1].is_untracked);
  ASSERT_TRUE(delete_scope_files(*store, "p", "w", {"a.rs", "b.md"}).has_value());
  files = read_scope_files(*store, "p", "w");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].content_hash, "shared");
  auto lock = store->lock();
  EXPECT_EQ(*lock->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_paths_fts"), 2);
}

// The retention prune drops only invalidated claims older than the period;
// the ceiling prunes only at 90 % of it.
TEST_F(IndexWritesTest, RetentionAndTheDiskCeiling) {
  auto old_claim = source_claim("old", {"a"});
  old_claim.status = "invalidated";
  old_claim.updated_at = "2020-01-01T00:00:00.000Z";
  auto recent = source_claim("recent", {"b"});
  recent.status = "invalidated";
  recent.updated_at = now_rfc3339();
  ASSERT_TRUE(upsert_claims(*store, {old_claim, recent, source_claim("live", {"c"})}).has_value());

  const auto size = store_disk_bytes(*store);
  const auto below = enforce_disk_ceiling(*store, size * 2, kRetentionDays);
  EXPECT_FALSE(below.pruned);
  const auto above = enforce_disk_ceiling(*store, size, kRetentionDays);
  EXPECT_TRUE(above.pruned);
  auto lock = store->lock();
  EXPECT_EQ(*lock->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_claims"), 2);
  EXPECT_EQ(*lock->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_claims_fts"), 2);
  EXPECT_EQ(*lock->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_claims WHERE id = 'old'"), 0);
}

}  // namespace
}  // namespace qz::project_context
