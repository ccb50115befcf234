#include "project_context/store/claim_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "project_context/store/retrieval_reads.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

StoredClaim claim(std::string id, std::vector<std::string> paths, std::string text = "parses the config") {
  StoredClaim c;
  c.id = std::move(id);
  c.project_key = "p";
  c.workspace_key = "w";
  c.claim_type = "fact";
  c.claim_text = std::move(text);
  c.paths = std::move(paths);
  c.created_at = c.updated_at = "2026-01-01T00:00:00.000Z";
  return c;
}

std::vector<std::string> ids(const std::vector<StoredClaim>& claims) {
  std::vector<std::string> out;
  for (const auto& c : claims) out.push_back(c.id);
  return out;
}

class ClaimStoreTest : public ::testing::Test {
 protected:
  ClaimStoreTest() {
    auto opened = ContextStore::open((dir.path() / "project-context.sqlite3").string());
    EXPECT_TRUE(opened.has_value());
    store = *opened;
  }
  testing::ScopedTempDir dir;
  std::shared_ptr<ContextStore> store;
};

// A path is looked up exactly: "%" and "_" in a file name, or a change of
// letter case, match no other claim.
TEST_F(ClaimStoreTest, PathLookupIsExactMembership) {
  ASSERT_TRUE(upsert_claims(*store, {claim("c-percent", {"%"}), claim("c-under", {"src/a_b.rs"}),
                                     claim("c-plain", {"src/axb.rs", "README.md"})})
                  .has_value());
  struct Case {
    std::string path;
    std::vector<std::string> expected;
  };
  const Case cases[] = {{"%", {"c-percent"}},
                        {"src/a_b.rs", {"c-under"}},
                        {"src/axb.rs", {"c-plain"}},
                        {"readme.md", {}},
                        {"src/a%", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ids(read_claims_for_paths(*store, "p", "w", {c.path}, 10)), c.expected);
  }
}

// Paths (and symbols) are read one after another in the given order: the
// first path's claims come before a stronger claim of the second, and once
// the limit is held the second is not read at all.
TEST_F(ClaimStoreTest, ClaimsNamingValuesComeValueByValueUpToTheLimit) {
  std::vector<StoredClaim> claims;
  for (const char* id : {"a1", "a2", "a3"}) {
    claims.push_back(claim(id, {"a.rs"}));
    claims.back().symbols = {"alpha"};
  }
  claims.push_back(claim("b-strong", {"b.rs", "a.rs"}));
  claims.back().authority = 6;
  claims.back().symbols = {"beta"};
  claims.push_back(claim("b-only", {"b.rs"}));
  claims.back().symbols = {"beta"};
  ASSERT_TRUE(upsert_claims(*store, claims).has_value());
  EXPECT_THAT(ids(read_claims_for_paths(*store, "p", "w", {"b.rs", "a.rs"}, 10)),
              ElementsAre("b-strong", "b-only", "a1", "a2", "a3"));
  EXPECT_THAT(ids(read_claims_for_paths(*store, "p", "w", {"a.rs", "b.rs"}, 10)),
              ElementsAre("b-strong", "a1", "a2", "a3", "b-only"));
  EXPECT_THAT(ids(read_claims_for_paths(*store, "p", "w", {"c.rs", "b.rs", "a.rs"}, 2)),
              ElementsAre("b-strong", "b-only"));
  EXPECT_THAT(ids(read_claims_for_symbols(*store, "p", "w", {"alpha", "beta"}, 3)), ElementsAre("a1", "a2", "a3"));
}

// An update keeps the claim's rowid: its full-text row and its paths follow
// the new text, and the old ones are gone.
TEST_F(ClaimStoreTest, UpdatesKeepTheRowAndItsIndexes) {
  ASSERT_TRUE(upsert_claims(*store, {claim("c1", {"old.rs"}, "watches the socket")}).has_value());
  const auto rowid = [&] {
    auto connection = store->lock();
    return connection->query_value<std::int64_t>("SELECT rowid FROM pc_claims WHERE id = 'c1'")->value();
  };
  const auto before = rowid();
  auto changed = claim("c1", {"new.rs"}, "parses the manifest");
  changed.confidence = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(upsert_claims(*store, {changed}).has_value());
  EXPECT_EQ(rowid(), before);
  EXPECT_THAT(ids(search_claims_text(*store, "p", "w", "manifest", 10)), ElementsAre("c1"));
  EXPECT_THAT(search_claims_text(*store, "p", "w", "socket", 10), IsEmpty());
  EXPECT_THAT(read_claims_for_paths(*store, "p", "w", {"old.rs"}, 10), IsEmpty());
  const auto found = read_claims_for_paths(*store, "p", "w", {"new.rs"}, 10);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].confidence, 0.0);
  {
    auto connection = store->lock();
    EXPECT_EQ(connection->query_value<std::string>("SELECT invalidated_by FROM pc_claims WHERE id = 'c1'")->value_or(""),
              "[]");  // an empty list is stored as one, not as the empty text
  }
  // Query syntax in a text is taken as words.
  EXPECT_THAT(ids(search_claims_text(*store, "p", "w", "NOT* (parses", 10)), ElementsAre("c1"));
}

// A rewritten claim carries exactly the references it lists now: the ones
// it no longer lists are gone, and a reference id stored under another
// claim moves to it.
TEST_F(ClaimStoreTest, ARewrittenClaimKeepsOnlyTheEvidenceItListsNow) {
  const auto with_evidence = [](std::string id, std::vector<std::string> refs) {
    auto c = claim(std::move(id), {"src/main.rs"});
    for (auto& ref : refs) {
      StoredEvidence evidence;
      evidence.id = std::move(ref);
      evidence.source_type = "file";
      evidence.source_uri = "file:src/main.rs";
      evidence.path = "src/main.rs";
      evidence.captured_at = "2026-01-01T00:00:00.000Z";
      c.evidence.push_back(std::move(evidence));
    }
    return c;
  };
  const auto stored = [&](const std::string& claim_id) {
    std::vector<std::string> refs;
    for (const auto& found : read_claims_for_paths(*store, "p", "w", {"src/main.rs"}, 10)) {
      if (found.id != claim_id) continue;
      for (const auto& ref : found.evidence) refs.push_back(ref.id);
    }
    return refs;
  };
  ASSERT_TRUE(upsert_claims(*store, {with_evidence("c1", {"e1", "e2"}), with_evidence("c2", {"e3"})}).has_value());
  struct Case {
    std::vector<StoredClaim> write;
    std::vector<std::string> c1, c2;
  };
  const Case cases[] = {
      {{with_evidence("c1", {"e2"})}, {"e2"}, {"e3"}},
      {{with_evidence("c1", {"e3"})}, {"e3"}, {}},
      {{with_evidence("c1", {})}, {}, {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(upsert_claims(*store, c.write).has_value());
    EXPECT_EQ(stored("c1"), c.c1);
    EXPECT_EQ(stored("c2"), c.c2);
  }
  auto connection = store->lock();
  EXPECT_EQ(connection->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_evidence_refs")->value_or(-1), 0);
}

// Secrets in a claim's text and in its evidence's source and path are stored
// redacted, in the table and in the full-text row alike; paths stay as given,
// a JSON list in the table and space-joined in the full-text row.
TEST_F(ClaimStoreTest, SecretsAreStoredRedacted) {
  auto secret = claim("c1", {"token=abcdef123456", "src/a.rs"}, "use password=hunter2 here");
  StoredEvidence evidence;
  evidence.id = "e1";
  evidence.source_type = "file";
  evidence.source_uri = "https://u:pw@host/?token=abcdef123456";
  evidence.path = "password=hunter2";
  evidence.captured_at = "2026-01-01T00:00:00.000Z";
  secret.evidence.push_back(evidence);
  ASSERT_TRUE(upsert_claims(*store, {secret}).has_value());
  auto connection = store->lock();
  const auto text = [&](std::string_view sql) { return connection->query_value<std::string>(sql)->value_or(""); };
  for (const auto* sql : {"SELECT claim_text FROM pc_claims", "SELECT claim_text FROM pc_claims_fts",
                          "SELECT source_uri || ' ' || path FROM pc_evidence_refs"}) {
    SCOPED_TRACE(sql);
    EXPECT_THAT(text(sql), ::testing::HasSubstr("[REDACTED]"));
    EXPECT_THAT(text(sql), ::testing::Not(::testing::HasSubstr("hunter2")));
    EXPECT_THAT(text(sql), ::testing::Not(::testing::HasSubstr("abcdef123456")));
  }
  EXPECT_EQ(text("SELECT paths FROM pc_claims"), "[\"token=abcdef123456\",\"src/a.rs\"]");
  EXPECT_EQ(text("SELECT paths FROM pc_claims_fts"), "token=abcdef123456 src/a.rs");
}

// The text search matches any word of the task in a claim's text, paths or
// symbols, among the scope's live claims only, and a word that thousands of
// claims share is searched like any other: other workspaces' and retired
// claims that match better do not crowd out the scope's own.
TEST_F(ClaimStoreTest, TheTextSearchRanksTheScopesLiveClaimsByEveryWord) {
  std::vector<StoredClaim> claims;
  for (int i = 0; i < 2001; ++i) claims.push_back(claim("common-" + std::to_string(i), {}, "the widget renders"));
  claims.push_back(claim("rare", {}, "the widget caches its gizmo"));
  claims.push_back(claim("by-path", {"src/gizmo.rs"}, "keeps the state"));
  for (int i = 0; i < 100; ++i) {
    auto elsewhere = claim("elsewhere-" + std::to_string(i), {}, "gizmo");
    elsewhere.workspace_key = "x";
    auto retired = claim("retired-" + std::to_string(i), {}, "gizmo");
    retired.status = "invalidated";
    claims.push_back(std::move(elsewhere));
    claims.push_back(std::move(retired));
  }
  ASSERT_TRUE(upsert_claims(*store, claims).has_value());
  EXPECT_THAT(ids(search_claims_text(*store, "p", "w", "gizmo", 10)), UnorderedElementsAre("rare", "by-path"));
  EXPECT_EQ(search_claims_text(*store, "p", "w", "widget", 10).size(), 10U);
  EXPECT_EQ(search_claims_text(*store, "p", "w", "widget", 0).size(), 1U);
  EXPECT_EQ(search_claims_text(*store, "p", "w", "widget", 10000).size(), 500U);
  EXPECT_THAT(search_claims_text(*store, "p", "w", "a - b", 10), IsEmpty());
}

// Warnings come by authority, then by confidence, then by id.
TEST_F(ClaimStoreTest, WarningsComeByAuthorityThenConfidence) {
  auto low = claim("l-low", {}, "do not run it twice");
  low.claim_type = "landmine";
  low.authority = 3;
  low.confidence = 0.2;
  low.updated_at = "2026-03-01T00:00:00.000Z";
  auto high = low;
  high.id = "l-high";
  high.confidence = 0.9;
  high.updated_at = "2026-01-01T00:00:00.000Z";
  auto negative = claim("nk", {}, "there is no cache");
  negative.negative_knowledge = true;
  negative.authority = 5;
  ASSERT_TRUE(upsert_claims(*store, {low, high, negative, claim("plain", {})}).has_value());
  EXPECT_THAT(ids(read_landmine_claims(*store, "p", "w", 10)), ElementsAre("nk", "l-high", "l-low"));
}

// A project-wide claim that says what a workspace claim says (same type,
// negative knowledge, paths and symbols, in any order) gives way to it in
// every read; one with other paths stays, and so does every claim when the
// project-wide claims are read alone.
TEST_F(ClaimStoreTest, AProjectWideClaimRepeatingAWorkspaceClaimIsShadowed) {
  const auto warning = [](std::string id, std::string workspace, std::vector<std::string> paths) {
    auto c = claim(std::move(id), std::move(paths));
    c.workspace_key = std::move(workspace);
    c.negative_knowledge = true;
    c.symbols = {"parse", "Config"};
    return c;
  };
  auto same = warning("pw-same", "", {"a.rs", "b.rs"});
  same.symbols = {"Config", "parse"};
  ASSERT_TRUE(
      upsert_claims(*store, {warning("ws", "w", {"b.rs", "a.rs"}), same, warning("pw-other", "", {"a.rs"})})
          .has_value());
  const std::function<std::vector<StoredClaim>(std::string_view)> reads[] = {
      [&](std::string_view w) { return read_claims_for_paths(*store, "p", w, {"a.rs"}, 10); },
      [&](std::string_view w) { return read_claims_for_symbols(*store, "p", w, {"parse"}, 10); },
      [&](std::string_view w) { return read_top_claims(*store, "p", w, 10); },
      [&](std::string_view w) { return search_claims_text(*store, "p", w, "config", 10); },
      [&](std::string_view w) { return read_landmine_claims(*store, "p", w, 10); },
  };
  for (std::size_t i = 0; i < std::size(reads); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(ids(reads[i]("w")), ElementsAre("pw-other", "ws"));
    EXPECT_THAT(ids(reads[i]("")), ElementsAre("pw-other", "pw-same"));
  }
}

// The path search matches each piece of the texts as a word prefix: "_" and
// letters of any script stay inside a piece, one-letter pieces are dropped,
// and a word that thousands of paths hold is searched like any other.
TEST_F(ClaimStoreTest, ThePathSearchMatchesWordPrefixes) {
  std::vector<IndexedFile> files = {{"src/parser.rs", "h"}, {"src/file_index.rs", "h"}, {"docs/index.md", "h"},
                                    {"lib/café.rs", "h"},   {"a/notes.txt", "h"}};
  for (int i = 0; i < 2001; ++i) files.push_back({"gen/f" + std::to_string(i) + ".rs", "h"});
  ASSERT_TRUE(upsert_scope_files(*store, "p", "w", files).has_value());
  struct Case {
    std::vector<std::string> terms;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"pars"}, {"src/parser.rs"}},
      {{"file_index"}, {"src/file_index.rs"}},
      {{"café"}, {"lib/café.rs"}},
      {{"a", "-"}, {}},
      {{"gen", "parser"}, {"gen/f0.rs", "gen/f1.rs", "gen/f10.rs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terms.front());
    EXPECT_EQ(search_indexed_paths(*store, "p", "w", c.terms, 3), c.expected);
  }
  EXPECT_EQ(search_indexed_paths(*store, "p", "w", {"gen"}, 0).size(), 1U);
  EXPECT_EQ(search_indexed_paths(*store, "p", "w", {"gen"}, 10000).size(), 500U);
}

}  // namespace
}  // namespace qz::project_context

namespace qz::project_context {
namespace {

// Reads go to a few read-only connections side by side, none of them the
// writer's: a held read does not hold up the next one, nor a write.
TEST_F(ClaimStoreTest, ReadsRunSideBySideOnReadOnlyConnections) {
  std::vector<ContextStore::Lock> held;
  for (std::size_t i = 0; i < ContextStore::kReadConnections; ++i) held.push_back(store->read_lock());
  for (std::size_t i = 0; i < held.size(); ++i) {
    for (std::size_t j = i + 1; j < held.size(); ++j) EXPECT_NE(&*held[i], &*held[j]);
  }
  EXPECT_FALSE(held[0]->execute("CREATE TABLE refused (x)").has_value()) << "read-only";
  ASSERT_TRUE(upsert_claims(*store, {claim("c-while-reading", {"a.rs"})}).has_value());
  held.clear();
  EXPECT_EQ(ids(read_claims_for_paths(*store, "p", "w", {"a.rs"}, 10)), std::vector<std::string>{"c-while-reading"});
}

}  // namespace
}  // namespace qz::project_context
