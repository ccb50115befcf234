// Retrieval's later steps on a real store: the keyword-matched files with
// their file-map claims, the co-changed files of every seed, the two graph
// rings, and the verification evidence of the exact checkout.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "project_context/compiler/candidate_retrieval.hpp"
#include "project_context/compiler/keyword_files.hpp"
#include "project_context/compiler/task_classification.hpp"
#include "project_context/compiler/task_reading.hpp"
#include "project_context/graph/graph_records.hpp"
#include "project_context/store/claim_store.hpp"
#include "project_context/store/index_writes.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::Optional;

StoredClaim step_claim(std::string id, std::vector<std::string> paths, std::string text = "a claim") {
  StoredClaim c;
  c.id = std::move(id);
  c.project_key = "p";
  c.workspace_key = "w";
  c.claim_type = "architecture";
  c.claim_text = std::move(text);
  c.paths = std::move(paths);
  c.authority = 3;
  c.confidence = 0.8;
  c.status = "verified";
  c.created_at = c.updated_at = "2026-12-01T00:00:00.000Z";
  return c;
}

const ContextCandidate* find_candidate(const std::vector<ContextCandidate>& list, std::string_view id) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const ContextCandidate& c) { return c.id == id; });
  return it == list.end() ? nullptr : &*it;
}

std::vector<std::string> step_ids(const std::vector<ContextCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

class RetrievalStepsTest : public ::testing::Test {
 protected:
  RetrievalStepsTest() {
    auto opened = ContextStore::open((dir.path() / "project-context.sqlite3").string());
    EXPECT_TRUE(opened.has_value());
    store = *opened;
  }

  std::vector<ContextCandidate> retrieve(const std::string& text, LiveCheckoutState checkout = {}) {
    task = classify_task_text(text);
    task.phase = "initial";
    const TaskReading reading = classify_task_type(task);
    return retrieve_context_candidates(*store, {.project_key = "p",
                                                .workspace_key = "w",
                                                .task = &task,
                                                .type = reading.type,
                                                .risk = reading.risk,
                                                .checkout = std::move(checkout),
                                                .budget = std::chrono::seconds(5)});
  }

  void co_change(std::string_view commit, const std::vector<std::string>& paths) {
    auto connection = store->lock();
    for (const auto& path : paths) {
      auto statement =
          connection->prepare("INSERT INTO pc_git_path_changes (project_key, commit_hash, path) VALUES ('p', ?1, ?2)");
      ASSERT_TRUE(statement.has_value());
      ASSERT_TRUE(statement->bind_all(std::string(commit), path).has_value());
      ASSERT_TRUE(statement->run().has_value());
    }
  }

  testing::ScopedTempDir dir;
  std::shared_ptr<ContextStore> store;
  TaskClassification task;
};

TEST(KeywordFiles, StemHitsCountTwiceSegmentsOnce) {
  const std::vector<std::string> login_timeout = {"login", "timeout"};
  const struct {
    const char* path;
    std::vector<std::string> keywords;
    std::optional<float> score;
  } cases[] = {
      {"src/auth/login_timeout.rs", login_timeout, 1.0F},
      {"src/login/mod.rs", login_timeout, 0.25F},
      {"docs/timeouts/a.md", login_timeout, 0.25F},
      {"SRC/Login/Mod.rs", login_timeout, 0.25F},
      // A dotfile has no stem: only its segment counts.
      {"cfg/.login", login_timeout, 0.25F},
      {"src/other.rs", login_timeout, std::nullopt},
      {"src/login/mod.rs", {"login", "aaa", "bbb", "ccc"}, 0.15F},  // 1/8 raised to the floor
      {"src/login.rs", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(score_keyword_path(c.path, c.keywords), c.score) << c.path;
  }
}

TEST(KeywordFiles, KeywordsAreLongLowerAndDistinctWithTheTaskTokensAsFallback) {
  TaskClassification task;
  task.task_text = "Tidy the Parser module";
  task.keywords = {"ab", "Login", "login"};
  task.symbols = {"x", "SessionStore"};
  EXPECT_THAT(task_path_keywords(task), ElementsAre("login", "sessionstore"));
  task.keywords = {"ab"};
  task.symbols = {"x"};
  EXPECT_THAT(task_path_keywords(task), ElementsAre("module", "parser", "tidy"));
  task.keywords.clear();
  for (int i = 0; i < 20; ++i) task.keywords.push_back("word" + std::to_string(100 + i));
  EXPECT_EQ(task_path_keywords(task).size(), 12U);
}

TEST(KeywordFiles, FileMapClaimIsStableAndVerifiedOnlyWithAKnownHash) {
  const ContextCandidate known = file_map_candidate("p", "w", "src/a.rs", 1.0F, std::string(" abc123 "));
  EXPECT_EQ(known.text, "Indexed file `src/a.rs` matches this task's path keywords.");
  EXPECT_EQ(known.state, ClaimState::kVerified);
  EXPECT_EQ(known.kind, ClaimKind::kStructure);
  EXPECT_EQ(known.authority, 6);
  EXPECT_FLOAT_EQ(static_cast<float>(known.confidence), 0.9F);
  ASSERT_EQ(known.evidence.size(), 1U);
  EXPECT_EQ(known.evidence[0].revision, "abc123");
  EXPECT_EQ(known.evidence[0].content_hash, "abc123");
  EXPECT_EQ(known.evidence[0].source_uri, "file:src/a.rs");
  EXPECT_EQ(known.id.size(), std::string("file-map-").size() + 24);

  const ContextCandidate unknown = file_map_candidate("p", "w", "src/a.rs", 0.15F, std::nullopt);
  EXPECT_EQ(unknown.id, known.id);
  EXPECT_EQ(unknown.state, ClaimState::kProvisional);
  EXPECT_FLOAT_EQ(static_cast<float>(unknown.confidence), 0.6875F);
  EXPECT_EQ(unknown.evidence[0].content_hash, std::nullopt);
  EXPECT_EQ(unknown.source_fingerprint, "");
  EXPECT_NE(file_map_candidate("p", "w", "src/b.rs", 1.0F, std::nullopt).id, known.id);
  EXPECT_NE(file_map_candidate("p", "", "src/a.rs", 1.0F, std::nullopt).id, known.id);
}

TEST_F(RetrievalStepsTest, KeywordFilesBringTheirClaimsAndFileMapsBestFirst) {
  ASSERT_TRUE(upsert_scope_files(*store, "p", "w",
                                 {{"src/auth/login_timeout.rs", "h1"},
                                  {"src/login/mod.rs", ""},
                                  {"docs/timeout/a.md", "h3"},
                                  {"src/unrelated.rs", "h4"}})
                  .has_value());
  ASSERT_TRUE(
      upsert_claims(*store, {step_claim("expiry", {"src/auth/login_timeout.rs"}, "sessions expire")}).has_value());
  const auto found = retrieve("login timeout");
  const auto best = file_map_candidate("p", "w", "src/auth/login_timeout.rs", 1.0F, std::nullopt).id;
  const auto docs = file_map_candidate("p", "w", "docs/timeout/a.md", 0.25F, std::nullopt).id;
  const auto module = file_map_candidate("p", "w", "src/login/mod.rs", 0.25F, std::nullopt).id;
  // Equal scores sort by path: docs/ before src/.
  EXPECT_THAT(step_ids(found), ElementsAre("expiry", best, docs, module));
  EXPECT_THAT(found[0].keyword_score, FloatEq(1.0F));
  EXPECT_EQ(found[1].state, ClaimState::kVerified);
  EXPECT_EQ(found[3].state, ClaimState::kProvisional);
}

TEST_F(RetrievalStepsTest, CoChangedFilesOfKeywordPathsAreFollowed) {
  ASSERT_TRUE(upsert_scope_files(*store, "p", "w", {{"src/auth/login_timeout.rs", "h1"}}).has_value());
  ASSERT_TRUE(upsert_claims(*store, {step_claim("partner", {"lib/session_store.rs"})}).has_value());
  co_change("c1", {"src/auth/login_timeout.rs", "lib/session_store.rs"});
  const auto found = retrieve("fix the login timeout");
  const ContextCandidate* partner = find_candidate(found, "partner");
  ASSERT_NE(partner, nullptr);
  EXPECT_TRUE(partner->co_change_hit);
  EXPECT_EQ(partner->hop_distance, 1);
}

TEST_F(RetrievalStepsTest, GraphRingsKeepNeighboursThatShareAFolderOrStem) {
  const auto node = [](std::string path) { return make_file_node("p", "w", path, ""); };
  const auto edge = [](const GraphNode& a, const GraphNode& b) {
    return build_graph_edge(EdgeKind::kReferences, a.id, b.id, "test", 1.0F);
  };
  // No word of the task's text is in the neighbours' paths, so the text
  // search finds none of them.
  const GraphNode seed = node("a/x.rs");
  const GraphNode near = node("a/y.c");
  const GraphNode far = node("lib/z.go");
  const GraphNode second = node("a/w.h");
  ASSERT_TRUE(replace_source_snapshot(*store, "p", "w",
                                      {.source_id = "generic",
                                       .claims = {step_claim("near", {"a/y.c"}), step_claim("far", {"lib/z.go"}),
                                                  step_claim("second", {"a/w.h"})},
                                       .nodes = {seed, near, far, second},
                                       .edges = {edge(seed, near), edge(seed, far), edge(near, second)}})
                  .has_value());
  const auto found = retrieve("explain a/x.rs");
  const ContextCandidate* first_ring = find_candidate(found, "near");
  const ContextCandidate* second_ring = find_candidate(found, "second");
  ASSERT_NE(first_ring, nullptr);
  ASSERT_NE(second_ring, nullptr);
  EXPECT_EQ(first_ring->hop_distance, 1);
  EXPECT_EQ(second_ring->hop_distance, 2);
  EXPECT_THAT(second_ring->path_score, FloatEq(0.6F));
  // Found only as a neighbour, with nothing else in common: dropped.
  EXPECT_EQ(find_candidate(found, "far"), nullptr);
}

TEST_F(RetrievalStepsTest, GraphNodeIdsCoverTheWorkspaceAndTheProject) {
  const GraphNode seed = make_file_node("p", "", "src/a/x.rs", "");
  const GraphNode near = make_file_node("p", "", "src/a/y.rs", "");
  ASSERT_TRUE(replace_source_snapshot(*store, "p", "",
                                      {.source_id = "generic",
                                       .claims = {step_claim("near", {"src/a/y.rs"})},
                                       .nodes = {seed, near},
                                       .edges = {build_graph_edge(EdgeKind::kReferences, seed.id, near.id, "t", 1.0F)}})
                  .has_value());
  EXPECT_NE(find_candidate(retrieve("explain src/a/x.rs"), "near"), nullptr);
}

}  // namespace
}  // namespace qz::project_context
