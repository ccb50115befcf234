#include "project_context/provider_pass.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/capture_logs.hpp"
#include "project_context/evidence/evidence_test_support.hpp"
#include "project_context/evidence/syntax_provider.hpp"
#include "project_context/store/claim_store.hpp"
#include "project_context/store/context_store.hpp"
#include "project_context/store/scope_queries.hpp"
#include "project_context/store/store_database.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;

class ProviderPassTest : public ::testing::Test {
 protected:
  ProviderPassTest() {
    settings::ProjectContextConfig config;
    config.enabled = true;
    manager = std::make_shared<ContextManager>(
        ContextManagerOptions{.store_root = stores.path(), .config_override = config});
    request = evidence_testing::provider_request(workspace.path());
    store = *ContextStore::open((stores.path() / "project-context.sqlite3").string());
  }

  std::vector<std::string> live_texts(const std::string& path) {
    std::vector<std::string> texts;
    for (const auto& claim : read_claims_for_paths(*store, request.scope.project_key, request.scope.workspace_key,
                                                   {path}, 50)) {
      if (claim.status != "invalidated") texts.push_back(claim.claim_text);
    }
    return texts;
  }
  std::int64_t count(const std::string& sql) {
    auto connection = store->lock();
    return connection->query_value<std::int64_t>(sql)->value_or(-1);
  }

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
  evidence_testing::write_file(workspace.path() / "tags",
                               "alpha\tsrc/a.rs\t/^fn alpha/;\"\tf\nbeta\tsrc/b.rs\t/^fn beta/;\"\tf\n");
  const auto persist = [&](std::vector<std::string> paths) {
    auto asked = request;
    asked.paths = std::move(paths);
    return persist_provider_report(*manager, *store, request.scope, collect_syntax_evidence(asked, {}));
  };
  const std::string a_claim = "`src/a.rs` defines 1 symbol(s) according to the project's ctags artifact: alpha.";
  const std::string b_claim = "`src/b.rs` defines 1 symbol(s) according to the project's ctags artifact: beta.";
  ASSERT_EQ(persist({}), 0U);
  const auto symbol_nodes = count("SELECT COUNT(*) FROM pc_nodes WHERE kind = 'symbol'");
  ASSERT_EQ(symbol_nodes, 2);

  ASSERT_EQ(persist({"src/b.rs"}), 0U);  // an incremental job's pass
  EXPECT_THAT(live_texts("src/a.rs"), ElementsAre(a_claim));
  EXPECT_THAT(live_texts("src/b.rs"), ElementsAre(b_claim));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pc_nodes WHERE kind = 'symbol'"), symbol_nodes);

  ASSERT_EQ(persist({}), 0U);  // the next whole pass states the same again
  EXPECT_EQ(count("SELECT COUNT(*) FROM pc_claims"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pc_evidence_refs"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pc_provider_snapshot_items WHERE source_id = 'syntax'"), 0);
  EXPECT_EQ(count_scope_index(*store, request.scope.project_key, request.scope.workspace_key).live_claims, 2U);
}

// A generic pass whose snapshot cannot be replaced keeps the previous one and
// says so in the words operators search for.
TEST_F(ProviderPassTest, AFailedGenericReplacementSaysThePreviousSnapshotWasRetained) {
  ASSERT_TRUE(store);
  log::testing::CaptureLogs logs(log::Level::kWarn);
  ProviderOutput output;
  output.source_id = "generic";
  output.completion = SourceCompletion::kComplete;
  ASSERT_TRUE(store->lock()->execute("DROP TABLE pc_provider_snapshot_items").has_value());
  EXPECT_EQ(persist_provider_report(*manager, *store, request.scope, output), 1U);
  EXPECT_TRUE(logs.contains(log::Level::kWarn,
                            "project context generic snapshot was retained after atomic replacement failed: "));
}

}  // namespace
}  // namespace qz::project_context
