/*
 * Feeds the output of evidence sources to persist_provider_report and checks what ends up in a
 * SQLite store and in the manager's scope status. Outputs come either from the collect and gather
 * functions, run on files that a test writes into a temporary workspace or repository, or from
 * ProviderOutput values filled in by hand. Results are read back through the claim queries, raw
 * SQL counts and read_scope_status. Several tests persist the same evidence repeatedly, because a
 * second pass must leave the row counts as they were.
 */
#include "project_context/provider_pass.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/capture_logs.hpp"
#include "project_context/evidence/build/build_provider.hpp"
#include "project_context/evidence/documentation_provider.hpp"
#include "project_context/evidence/evidence_test_support.hpp"
#include "project_context/evidence/git/git_provider.hpp"
#include "project_context/evidence/recall_provider.hpp"
#include "project_context/evidence/semantic_provider.hpp"
#include "project_context/evidence/syntax_provider.hpp"
#include "project_context/store/claim_store.hpp"
#include "project_context/store/context_store.hpp"
#include "project_context/store/scope_queries.hpp"
#include "project_context/store/store_database.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;

class ProviderPassTest : public ::testing::Test {
 protected:
  // The store is opened directly under the manager's store root and handed to each persist call
  // beside the manager, so a test can also query it with its own SQL.
  ProviderPassTest() {
    settings::ProjectContextConfig config;
    config.enabled = true;
    manager = std::make_shared<ContextManager>(
        ContextManagerOptions{.store_root = stores.path(), .config_override = config});
    request = evidence_testing::provider_request(workspace.path());
    store = *ContextStore::open((stores.path() / "project-context.sqlite3").string());
  }

  // Leaves out invalidated claims, so a claim that was taken down looks the same here as one that
  // never existed. At most 50 claims are read for the path.
  std::vector<std::string> live_texts(const std::string& path) {
    std::vector<std::string> texts;
    for (const auto& claim : read_claims_for_paths(*store, request.scope.project_key, request.scope.workspace_key,
                                                   {path}, 50)) {
      if (claim.status != "invalidated") texts.push_back(claim.claim_text);
    }
    return texts;
  }
  // Gives -1 when the query yields no value, which no COUNT can return, so it can't pass for a
  // real result. The connection is held just for this one query.
  std::int64_t count(const std::string& sql) {
    auto connection = store->lock();
    return connection->query_value<std::int64_t>(sql)->value_or(-1);
  }

  // Members are destroyed in reverse order, so the store and the manager let go of their files
  // before the two directories are removed. Keep the directories declared first.
  testing::ScopedTempDir stores;
  testing::ScopedTempDir workspace;
  std::shared_ptr<ContextManager> manager;
  ProviderContext request;
  std::shared_ptr<ContextStore> store;
};

// The fault: a syntax report of one job's file replaced the source's whole
// output, deleting every other file's claim and symbol nodes. An added
// output removes nothing, and stating the same again adds no copy.
TEST_F(ProviderPassTest, ASyntaxReportOfOneFileKeepsWhatTheSourceSaidAboutTheOthers) {
  ASSERT_TRUE(store);
  // Two tag lines, one symbol in each of two files, which is why both expected claims say "1
  // symbol(s)".
  evidence_testing::write_file(workspace.path() / "tags",
                               "alpha\tsrc/a.rs\t/^fn alpha/;\"\tf\nbeta\tsrc/b.rs\t/^fn beta/;\"\tf\n");
  // Works on a copy of the request, so the paths of one call don't carry over into the next. An
  // empty list asks for the whole workspace.
  const auto persist = [&](std::vector<std::string> paths) {
    auto asked = request;
    asked.paths = std::move(paths);
    return persist_provider_report(*manager, *store, request.scope, collect_syntax_evidence(asked, {}));
  };
  const std::string a_claim = "`src/a.rs` defines 1 symbol(s) according to the project's ctags artifact: alpha.";
  const std::string b_claim = "`src/b.rs` defines 1 symbol(s) according to the project's ctags artifact: beta.";
  ASSERT_EQ(persist({}), 0U);
  // The baseline is one node for alpha and one for beta. The later comparison would fail if the
  // pass over src/b.rs dropped alpha's node.
  const auto symbol_nodes = count("SELECT COUNT(*) FROM pc_nodes WHERE kind = 'symbol'");
  ASSERT_EQ(symbol_nodes, 2);

  ASSERT_EQ(persist({"src/b.rs"}), 0U);  // an incremental job's pass
  // ElementsAre wants exactly this one claim, so it catches a lost claim and a doubled one alike.
  EXPECT_THAT(live_texts("src/a.rs"), ElementsAre(a_claim));
  EXPECT_THAT(live_texts("src/b.rs"), ElementsAre(b_claim));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pc_nodes WHERE kind = 'symbol'"), symbol_nodes);

  ASSERT_EQ(persist({}), 0U);  // the next whole pass states the same again
  // Counts rows of any status, unlike live_texts. Invalidating the old claims and inserting new
  // ones would show up here as more than two.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pc_claims"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pc_evidence_refs"), 2);
  // The syntax source adds to what is stored and records no snapshot items, so there is no earlier
  // set that a narrower report could replace.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pc_provider_snapshot_items WHERE source_id = 'syntax'"), 0);
  EXPECT_EQ(count_scope_index(*store, request.scope.project_key, request.scope.workspace_key).live_claims, 2U);
}

// A generic pass whose snapshot cannot be replaced keeps the previous one and
// says so in the words operators search for.
TEST_F(ProviderPassTest, AFailedGenericReplacementSaysThePreviousSnapshotWasRetained) {
  ASSERT_TRUE(store);
  log::testing::CaptureLogs logs(log::Level::kWarn);
  // An output with no claims is enough here, since the replacement of the snapshot itself has to
  // fail.
  ProviderOutput output;
  output.source_id = "generic";
  output.completion = SourceCompletion::kComplete;
  // The table goes after the store was opened with its schema, so the failure comes from the
  // replacement and not from opening.
  ASSERT_TRUE(store->lock()->execute("DROP TABLE pc_provider_snapshot_items").has_value());
  // The result is 1 for the failed replacement, where the passes that store their report give 0.
  EXPECT_EQ(persist_provider_report(*manager, *store, request.scope, output), 1U);
  EXPECT_TRUE(logs.contains(log::Level::kWarn,
                            "project context generic snapshot was retained after atomic replacement failed: "));
}

// What the status shows of each report: only a run that failed as a whole
// is unhealthy; the message is the first note that is not an "info" remark,
// redacted; a source covers the scope once it gave claims, and a later run
// with none leaves that.
TEST_F(ProviderPassTest, TheSourceStatusFollowsCompletionNotesAndClaims) {
  ASSERT_TRUE(store);
  (void)manager->acquire_registry_entry(request.scope);
  // Returns a copy, because the status it searches is local to the call. ASSERT macros need a
  // function returning void, so an unknown id is recorded with ADD_FAILURE and an empty status is
  // returned.
  const auto source = [&](std::string_view id) {
    const auto status = manager->read_scope_status(request.scope.project_key, request.scope.workspace_key);
    EXPECT_TRUE(status.has_value());
    for (const auto& s : status->sources) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no source " << id;
    return SourceStatus{};
  };
  // Reads the status anew on each call, so a check sees the effect of the latest persisted report.
  const auto coverage = [&] {
    return manager->read_scope_status(request.scope.project_key, request.scope.workspace_key)->coverage;
  };

  ProviderOutput git;
  git.source_id = "git";
  git.completion = SourceCompletion::kComplete;
  // The info note is skipped and the warning becomes the message with its password value masked.
  // The error after it is ignored although it is more severe: order decides, not level. The run
  // completed, so the source stays healthy despite both notes.
  git.diagnostics = {{"info", "read 3 commits"}, {"warn", "DB_PASSWORD=hunter2 in a hook"}, {"error", "later"}};
  ProviderOutput recall;
  recall.source_id = "recall";
  recall.capability = SourceCapability::kCurated;
  recall.completion = SourceCompletion::kUnsupported;
  // Copies recall's capability and its unsupported completion. The one difference that matters is
  // the info note, which must not turn into a message.
  ProviderOutput agent = recall;
  agent.source_id = "agent";
  agent.diagnostics = {{"info", "agent observations arrive through the report tool, not through indexing"}};
  ProviderOutput semantic =
      failed_provider_output("semantic", SourceCapability::kSemantic, "provider exceeded its collection budget");
  // All four give 0, the failed semantic run included: the number speaks of storing the report,
  // not of how the source fared.
  for (const ProviderOutput* output : {&git, &recall, &agent, &semantic}) {
    EXPECT_EQ(persist_provider_report(*manager, *store, request.scope, *output), 0U) << output->source_id;
  }
  const struct {
    const char* id;
    bool healthy;
    // An absent message is distinct from an empty one, so nullopt demands that none was set.
    std::optional<std::string> message;
  } expected[] = {
      {"git", true, "DB_PASSWORD=[REDACTED] in a hook"},
      {"recall", true, std::nullopt},
      {"agent", true, std::nullopt},
      {"semantic", false, "provider exceeded its collection budget"},
  };
  for (const auto& e : expected) {
    const auto status = source(e.id);
    EXPECT_EQ(status.healthy, e.healthy) << e.id;
    EXPECT_EQ(status.message, e.message) << e.id;
  }
  EXPECT_FALSE(coverage().git) << "a report without claims covers nothing";

  // One tag is enough for a claim, and that claim switches the syntax coverage on.
  evidence_testing::write_file(workspace.path() / "tags", "alpha\tsrc/a.rs\t/^fn alpha/;\"\tf\n");
  ASSERT_EQ(persist_provider_report(*manager, *store, request.scope, collect_syntax_evidence(request, {})), 0U);
  EXPECT_TRUE(coverage().syntax);
  // Without the tag file the collector has no input and reports itself unsupported, which the
  // assertion below confirms before the coverage is checked again.
  std::filesystem::remove(workspace.path() / "tags");
  const auto unsupported = collect_syntax_evidence(request, {});
  ASSERT_EQ(unsupported.completion, SourceCompletion::kUnsupported);
  ASSERT_EQ(persist_provider_report(*manager, *store, request.scope, unsupported), 0U);
  EXPECT_TRUE(source("syntax").healthy);
  EXPECT_TRUE(coverage().syntax) << "a run with nothing to give leaves the coverage";
}

// Recall notes, the code index, the tag file, the curated documentation and
// the declared build are the project's: the passes of two worktrees of one
// project, each run twice, leave one copy of their claims, evidence and graph
// under no workspace key, which both workspaces read.
TEST_F(ProviderPassTest, RecallSemanticAndBuildEvidenceIsOneProjectWideCopy) {
  ASSERT_TRUE(store);
  // Each source needs its own input in the workspace: the copied project for the code index,
  // package.json for the build, a note for recall and a tag file for syntax. Documentation comes
  // from a reader in memory.
  evidence_testing::copy_lsif_fixture_project(workspace.path());
  evidence_testing::write_file(workspace.path() / "package.json", R"({"scripts": {"test": "jest"}})");
  evidence_testing::write_file(workspace.path() / ".recall/notes/flaky.md", "The cache test is flaky");
  // Stands in for the real note parser: it accepts any text and uses the whole of it as the title,
  // so the file needs no special format.
  const RecallNoteParser parser = [](std::string_view text, std::string_view id) {
    RecallNoteRecord note;
    note.id = std::string(id);
    note.type = "landmine";
    note.title = std::string(text);
    note.status = "active";
    note.trust = "high";
    note.source_paths = {"src/cache.rs"};
    note.body_digest = "digest";
    return std::optional<RecallNoteRecord>(note);
  };
  evidence_testing::write_file(workspace.path() / "tags", "alpha\tsrc/a.rs\t/^fn alpha/;\"\tf\n");
  ProjectDocument guide;
  guide.id = "guide";
  guide.title = "Setup";
  guide.category = "coding";
  guide.status = "active";
  guide.relative_path = "setup.md";
  guide.updated_at = "2026-06-30T12:00:00Z";
  guide.revision = "rev1";
  guide.content = "Run the installer.";
  guide.source_paths = {"src/a.rs"};
  // Gives the document a commit, so that the later check for a null head_commit has something that
  // could have leaked into the claim's scope.
  guide.commits = {"0123456789abcdef0123456789abcdef01234567"};
  // Ignores the path and returns the same document to both workspaces.
  const DocumentationReader documentation =
      [&](const std::filesystem::path&) -> Result<ProjectDocumentTree, std::string> {
    return ProjectDocumentTree{{guide}, {}};
  };
  // Differs from the first request in the workspace key alone. With the same project and files, a
  // second copy could only come from that key.
  auto other = request;
  other.scope.workspace_key = std::string(64, 'c');
  std::int64_t claims = -1;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto* asked : {&request, &other}) {
      const auto recall = collect_recall_evidence(*asked, parser, std::chrono::year_month_day{}, {});
      // An empty collection would let the checks for duplicates pass without testing anything.
      ASSERT_FALSE(recall.claims.empty());
      EXPECT_EQ(persist_provider_report(*manager, *store, asked->scope, recall), 0U);
      EXPECT_EQ(persist_provider_report(*manager, *store, asked->scope, collect_semantic_evidence(*asked, {})), 0U);
      EXPECT_EQ(persist_provider_report(*manager, *store, asked->scope, collect_build_evidence(*asked, {})), 0U);
      EXPECT_EQ(persist_provider_report(*manager, *store, asked->scope, collect_syntax_evidence(*asked, {})), 0U);
      const auto documented =
          collect_documentation_evidence(*asked, documentation, std::chrono::system_clock::now(), {});
      ASSERT_FALSE(documented.claims.empty());
      EXPECT_EQ(persist_provider_report(*manager, *store, asked->scope, documented), 0U);
    }
    // Taken after both workspaces ran once, so a copy per workspace would already be in this
    // number. The workspace_key check below rules that out; this count catches growth in the
    // second pass.
    if (pass == 0) claims = count("SELECT COUNT(*) FROM pc_claims");
  }
  EXPECT_GT(claims, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pc_claims"), claims) << "a later pass adds no copy";
  for (const char* table : {"pc_claims", "pc_evidence_refs", "pc_nodes", "pc_edges"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE workspace_key <> ''"), 0) << table;
  }
  // Together with the edge count below, shows that the zeros above don't come from empty tables.
  EXPECT_GT(count("SELECT COUNT(*) FROM pc_nodes"), 0);
  EXPECT_GT(count("SELECT COUNT(*) FROM pc_edges"), 0);
  for (const char* source : {"syntax", "documentation"}) {
    EXPECT_GT(count(std::string("SELECT COUNT(*) FROM pc_claims WHERE source_id = '") + source + "'"), 0) << source;
  }
  // A document's commits say when it was verified; its scope names no head.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pc_claims WHERE source_id = 'documentation' AND head_commit IS NOT NULL"), 0);
  // Each workspace must see every stored claim as live, so neither pass may have invalidated what
  // the other wrote.
  for (const auto* asked : {&request, &other}) {
    EXPECT_EQ(count_scope_index(*store, asked->scope.project_key, asked->scope.workspace_key).live_claims,
              static_cast<std::uint32_t>(claims));
  }
}

// The git history is the project's: two worktrees' passes, each run twice,
// leave one copy of the commit and co-change claims and their graph under no
// workspace key, while each workspace keeps its own repository sentence.
TEST_F(ProviderPassTest, GitHistoryIsOneProjectWideCopy) {
  ASSERT_TRUE(store);
  qz::testing::GitRepo repo;
  // Both files change in both commits, which gives the pair a.rs and b.rs a shared history. The
  // content differs each round, "0" then "1", so the second commit has something to record.
  for (int i = 0; i < 2; ++i) {
    repo.write("a.rs", std::to_string(i) + "\n");
    repo.write("b.rs", std::to_string(i) + "\n");
    repo.git("add -A");
    repo.git("commit -q -m change" + std::to_string(i));
  }
  // Built on the repository, since the fixture's own workspace directory has no git history.
  auto mine = evidence_testing::provider_request(repo.path(), {}, true);
  auto other = mine;
  other.scope.workspace_key = std::string(64, 'c');
  std::int64_t wide = -1;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto* asked : {&mine, &other}) {
      EXPECT_EQ(persist_provider_report(*manager, *store, asked->scope, gather_git_evidence(*asked, {})), 0U);
    }
    if (pass == 0) wide = count("SELECT COUNT(*) FROM pc_claims WHERE workspace_key = ''");
  }
  EXPECT_EQ(wide, 3) << "two commit claims and the co-change pair";
  EXPECT_EQ(count("SELECT COUNT(*) FROM pc_claims WHERE workspace_key = ''"), wide) << "a later pass adds no copy";
  // Four passes ran, two for each key, so two rows mean that a repeated pass adds no second
  // sentence.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pc_claims WHERE workspace_key <> ''"), 2) << "one repository sentence each";
  EXPECT_EQ(count("SELECT COUNT(*) FROM pc_edges WHERE workspace_key <> ''"), 0);
  // Guards the zero above: the co-change edges exist, but under the empty workspace key.
  EXPECT_GT(count("SELECT COUNT(*) FROM pc_edges WHERE kind = 'co_changes_with'"), 0);
}

}  // namespace
}  // namespace qz::project_context
