/*
 * Checks the writes that keep the index in step with its sources, and the pruning that limits its
 * growth. Claims, graph items and files go in through the write functions; the tests then look at
 * them through the scope reads or, where those hide a row, through plain SQL under the store's
 * lock. Claims pass between a live and an invalidated state: a changed path or a newer snapshot of
 * the source takes them out of the live reads, and stating them again brings them back. Files are
 * kept per workspace, with an empty workspace key for rows shared by the project.
 */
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

// Claims made here differ in id, paths and source but share their project, workspace and time. The
// id is part of the text, and the common word "names" lets one text search reach them all.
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
  // Gives the ids of the claims a reader would see for one path. Invalidated claims do not come
  // back from this read, so an empty result can mean that the claim is still stored but no longer
  // live.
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
  // Read as LIKE patterns, both "a%b" and "a_b" would match "axb" as well, so c-plain shows
  // whether paths are compared as plain text.
  ASSERT_TRUE(upsert_claims(*store, {source_claim("c-percent", {"a%b"}), source_claim("c-plain", {"axb"}), source_claim("c-under", {"a_b"})})
                  .has_value());
  auto invalidated = invalidate_claims_for_paths(*store, "p", "w", {"a%b", "a_b"});
  ASSERT_TRUE(invalidated.has_value());
  EXPECT_EQ(*invalidated, 2u);
  EXPECT_THAT(live_ids("axb"), ElementsAre("c-plain"));
  EXPECT_THAT(live_ids("a%b"), IsEmpty());
  EXPECT_EQ(count_scope_index(*store, "p", "w").live_claims, 1u);
  EXPECT_EQ(*invalidate_claims_for_paths(*store, "p", "w", {"a%b"}), 0u);  // already invalidated

  // A claim naming two changed paths is recorded once, with the first of them
  // in the changed list.
  ASSERT_TRUE(upsert_claims(*store, {source_claim("c-both", {"src/a.rs", "src/b.rs"})}).has_value());
  // The count is of claims, not of matching paths: both paths hit c-both, yet the result is 1. The
  // paths are passed in reverse order to show that the caller's order, not the claim's own, picks
  // the recorded path.
  EXPECT_EQ(invalidate_claims_for_paths(*store, "p", "w", {"src/b.rs", "src/a.rs"}).value_or(0), 1u);
  auto lock = store->lock();
  auto row = lock->prepare("SELECT path, reason, target_kind FROM pc_invalidations WHERE target_id = 'c-both'");
  ASSERT_TRUE(row.has_value());
  ASSERT_TRUE(row->step().value_or(false));
  EXPECT_EQ(row->get<std::string>(0), "src/b.rs");
  EXPECT_EQ(row->get<std::string>(1), "path_changed");
  EXPECT_EQ(row->get<std::string>(2), "claim");
  // No second row: the other matching path left no record of its own.
  EXPECT_FALSE(row->step().value_or(true));
}

// A new snapshot of a source replaces its earlier claims, nodes and edges
// and leaves other sources alone. Only a replacement that invalidated or
// deleted something starts a new generation of the index.
TEST_F(IndexWritesTest, SnapshotReplacesOnlyItsOwnSource) {
  const auto dir_node = make_directory_node("p", "w", "src");
  const auto file_node = make_file_node("p", "w", "src/a.rs", "h");
  // The edge runs from the directory node to the file node, so the second snapshot, which leaves
  // the directory out, has to lose the edge too.
  SourceSnapshot first{"generic", {source_claim("g-1", {"src/a.rs"}), source_claim("g-2", {"src/b.rs"})}, {dir_node, file_node},
                       {build_graph_edge(EdgeKind::kContains, dir_node.id, file_node.id, "listing", 1.0F)}};
  ASSERT_TRUE(replace_source_snapshot(*store, "p", "w", first).has_value());
  EXPECT_EQ(read_store_index_generation(*store), 0) << "a first snapshot removes nothing";
  // This claim shares src/a.rs with the generic source but comes from "agent", so the next
  // snapshot must not touch it.
  ASSERT_TRUE(upsert_claims(*store, {source_claim("other", {"src/a.rs"}, "agent")}).has_value());

  // Compared with the first snapshot, g-1, g-2, the directory node and the edge are missing, and
  // g-3 is new. That is one replacement with several removals, and the generation rises by one,
  // from 0 to 1.
  SourceSnapshot second{"generic", {source_claim("g-3", {"src/a.rs"})}, {file_node}, {}};
  ASSERT_TRUE(replace_source_snapshot(*store, "p", "w", second).has_value());
  EXPECT_THAT(live_ids("src/a.rs"), ElementsAre("g-3", "other"));
  EXPECT_THAT(live_ids("src/b.rs"), IsEmpty());
  EXPECT_EQ(read_store_index_generation(*store), 1);
  // A claim invalidated by a change comes back when the source states it again.
  ASSERT_TRUE(invalidate_claims_for_paths(*store, "p", "w", {"src/a.rs"}).has_value());
  ASSERT_TRUE(replace_source_snapshot(*store, "p", "w", second).has_value());
  // "other" stays invalidated, because the snapshot restores what its own source states and the
  // agent has not stated its claim again.
  EXPECT_THAT(live_ids("src/a.rs"), ElementsAre("g-3"));
  EXPECT_EQ(read_store_index_generation(*store), 1) << "the same snapshot again removes nothing";
  // Four claims with the word "names" were written, but g-1 and g-2 were replaced and "other" is
  // invalidated, which leaves g-3.
  EXPECT_THAT(search_claims_text(*store, "p", "w", "names", 10), ::testing::SizeIs(1));  // old text rows gone
  auto lock = store->lock();
  // The file node is in both snapshots and is the one node left.
  EXPECT_EQ(*lock->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_nodes"), 1);
  EXPECT_EQ(*lock->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_edges"), 0);
}

// A claim the source states again with the same text and state still takes
// what the new run gives it: a packet checks its evidence's content hash
// against the live file.
TEST_F(IndexWritesTest, AClaimStatedAgainTakesItsNewEvidence) {
  // Builds a snapshot whose claim keeps its id, text and evidence id from run to run, so that the
  // confidence, the time and the content hash are the things that differ.
  const auto stated = [&](std::string hash, float confidence, std::string at) {
    auto c = source_claim("g-1", {"package.json"});
    c.confidence = confidence;
    c.updated_at = std::move(at);
    StoredEvidence evidence;
    evidence.id = "ev-1";
    evidence.source_type = "manifest";
    // emplace returns a reference to the string it has just stored, so the path and the source URI
    // get the same value in one step.
    evidence.source_uri = evidence.path.emplace("package.json");
    evidence.content_hash = std::move(hash);
    evidence.captured_at = c.updated_at;
    c.evidence.push_back(std::move(evidence));
    return SourceSnapshot{"generic", {c}, {}, {}};
  };
  ASSERT_TRUE(replace_source_snapshot(*store, "p", "w", stated("old", 0.5F, "2026-01-01T00:00:00.000Z")).has_value());
  ASSERT_TRUE(replace_source_snapshot(*store, "p", "w", stated("new", 0.9F, "2026-01-02T00:00:00.000Z")).has_value());
  const auto claims = read_claims_for_paths(*store, "p", "w", {"package.json"}, 10);
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_FLOAT_EQ(claims[0].confidence, 0.9F);
  EXPECT_EQ(claims[0].updated_at, "2026-01-02T00:00:00.000Z");
  // The evidence id is the same in both runs, so the second run replaces the first one's evidence
  // instead of adding to it.
  ASSERT_EQ(claims[0].evidence.size(), 1u);
  EXPECT_EQ(claims[0].evidence[0].content_hash, "new");
}

TEST_F(IndexWritesTest, FilesAreReadBackAndDeletedWithTheirPathRows) {
  ASSERT_TRUE(upsert_scope_files(*store, "p", "w", {{"a.rs", "h1", 3, 10, "source", false}, {"b.md", "h2", 4, 20, "docs", true}})
                  .has_value());
  // The empty workspace key makes these rows project-wide. a.rs now exists in both scopes with
  // different hashes, so the four rows written read back as three files.
  ASSERT_TRUE(upsert_scope_files(*store, "p", "", {{"a.rs", "shared", 3, 10, "source", false}, {"c.rs", "h3", 1, 1}})
                  .has_value());
  auto files = read_scope_files(*store, "p", "w");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].content_hash, "h1");  // the workspace's own row wins
  EXPECT_TRUE(files[1].is_untracked);
  // The delete reaches the rows of workspace "w" alone. The project-wide a.rs, hidden until now by
  // the workspace's own row, shows up again with the hash "shared".
  ASSERT_TRUE(delete_scope_files(*store, "p", "w", {"a.rs", "b.md"}).has_value());
  files = read_scope_files(*store, "p", "w");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].content_hash, "shared");
  auto lock = store->lock();
  // Two path rows match the two files left, a.rs and c.rs; a search row that outlived its file
  // would make this 3 or 4.
  EXPECT_EQ(*lock->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_paths_fts"), 2);
}

// The retention prune ages out packet records and telemetry, clears expired
// packet texts and keeps claims, whatever their state; the ceiling prunes
// only at 90 % of it.
TEST_F(IndexWritesTest, RetentionAndTheDiskCeiling) {
  // Old and invalidated at once, the likeliest claim to be pruned by mistake; it must still be
  // there at the end.
  auto old_claim = source_claim("old", {"a"});
  old_claim.status = "invalidated";
  old_claim.updated_at = "2020-01-01T00:00:00.000Z";
  ASSERT_TRUE(upsert_claims(*store, {old_claim, source_claim("live", {"c"})}).has_value());
  const std::string now = now_rfc3339();
  {
    auto lock = store->lock();
    // The rows part the reasons for removal. "of-old-packet" is recent but goes with its
    // compilation, "old-citation" goes by its own age though its compilation stays, and "aged"
    // goes by its recording time though its expiry is far ahead.
    ASSERT_TRUE(lock->execute_batch(
                        "INSERT INTO pc_compilations (id, project_key, created_at) VALUES ('old-packet', 'p', "
                        "'2020-01-01T00:00:00.000Z');"
                        "INSERT INTO pc_compilations (id, project_key, packet_text, expires_at, created_at) VALUES "
                        "('expired-text', 'p', 'body', '2020-01-02T00:00:00.000Z', '" + now + "');"
                        "INSERT INTO pc_compilations (id, project_key, packet_text, created_at) VALUES "
                        "('kept-text', 'p', 'body', '" + now + "');"
                        "INSERT INTO pc_citations (id, project_key, compilation_id, created_at) VALUES "
                        "('of-old-packet', 'p', 'old-packet', '" + now + "'), "
                        "('old-citation', 'p', 'kept-text', '2020-01-01T00:00:00.000Z'), "
                        "('recent-citation', 'p', 'kept-text', '" + now + "');"
                        "INSERT INTO pc_packet_items (id, project_key, compilation_id) VALUES ('item', 'p', "
                        "'old-packet');"
                        "INSERT INTO pc_telemetry (project_key, metric, expires_at, recorded_at) VALUES "
                        "('p', 'aged', '2999-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'), "
                        "('p', 'fresh', NULL, '" + now + "');")
                    .has_value());
  }
  // Three citations or items, one compilation, one sample and one text.
  EXPECT_EQ(prune_store_retention(*store, 0).value_or(0), 6u);

  const auto size = store_disk_bytes(*store);
  // Twice the present size as the ceiling means 50 % use, below the 90 % mark.
  const auto below = enforce_disk_ceiling(*store, size * 2, kRetentionDays);
  EXPECT_FALSE(below.prune_ran);
  // With the present size as the ceiling, use is at 100 % and the prune runs, but the prune above
  // has already taken what was due, so it removes 0 rows.
  const auto above = enforce_disk_ceiling(*store, size, kRetentionDays);
  EXPECT_TRUE(above.prune_ran);
  EXPECT_EQ(above.pruned_rows, 0u);
  auto lock = store->lock();
  // Collects the first column of each row. A statement that fails to prepare gives an empty list.
  const auto ids = [&](const std::string& sql) {
    std::vector<std::string> out;
    auto statement = lock->prepare(sql);
    while (statement.has_value() && statement->step().value_or(false)) out.push_back(statement->get<std::string>(0));
    return out;
  };
  EXPECT_THAT(ids("SELECT id FROM pc_claims ORDER BY id"), ElementsAre("live", "old"));
  // "-" stands for a NULL text: the expired compilation loses its text but keeps its row.
  EXPECT_THAT(ids("SELECT id || ':' || COALESCE(packet_text, '-') FROM pc_compilations ORDER BY id"),
              ElementsAre("expired-text:-", "kept-text:body"));
  EXPECT_THAT(ids("SELECT id FROM pc_citations"), ElementsAre("recent-citation"));
  EXPECT_THAT(ids("SELECT id FROM pc_packet_items"), IsEmpty());
  EXPECT_THAT(ids("SELECT metric FROM pc_telemetry"), ElementsAre("fresh"));
}

}  // namespace
}  // namespace qz::project_context
