// Accepted agent observations in a real store: written as observation rows
// and as claims that retrieval finds by path, and re-applied from the
// journal into a store that lost them.

#include "project_context/observation_claims.hpp"

#include <gtest/gtest.h>

#include "project_context/store/claim_store.hpp"
#include "project_context/store/context_store.hpp"
#include "project_context/store/observation_journal.hpp"
#include "project_context/store/stored_vocabularies.hpp"
#include "storage/connection.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

// Builds a complete observation whose other identifiers follow from the given one: "obs-1" yields
// "claim-obs-1" and "ev-obs-1". The project key goes into both the record and the claim's scope,
// and the path is always Makefile unless a test replaces it.
AgentObservation observation(std::string id, std::string project_key) {
  AgentObservation record;
  record.id = id;
  record.project_key = project_key;
  record.workspace_key = "wk";
  record.agent_id = "claude_code";
  record.session_id = "s1";
  record.task_outcome = "completed";
  record.recorded_at = "2026-01-02T03:04:05.006Z";
  record.claim.id = "claim-" + id;
  record.claim.claim_type = ClaimType::kConstraint;
  record.claim.claim_text = "run make before committing";
  record.claim.scope.project_key = project_key;
  record.claim.scope.workspace_key = "wk";
  record.claim.scope.paths = {"Makefile"};
  record.claim.authority = SourceType::kAgentObservation;
  record.claim.confidence = 0.5F;
  EvidenceRef ref;
  ref.id = "ev-" + id;
  ref.source_type = "agent_report";
  ref.source_uri = "agent_report:Makefile";
  ref.path = "Makefile";
  ref.line_start = 3;
  ref.line_end = 3;
  ref.captured_at = record.recorded_at;
  record.claim.evidence_refs = {ref};
  record.claim.created_at = record.recorded_at;
  record.claim.updated_at = record.recorded_at;
  return record;
}

// Opens the database under the fixed name in the folder. A fatal assertion cannot be used in a
// function that returns a value, so a failure gives null and each caller asserts on that.
std::shared_ptr<ContextStore> open_store(const std::filesystem::path& folder) {
  auto opened = ContextStore::open((folder / "project-context.sqlite3").string());
  EXPECT_TRUE(opened.has_value());
  return opened ? *opened : nullptr;
}

TEST(ObservationClaimsTest, ReportedObservationsBecomeClaimsAndComeBackFromTheJournal) {
  testing::ScopedTempDir dir;
  auto store = open_store(dir.path());
  ASSERT_NE(store, nullptr);
  const std::vector<AgentObservation> reported = {observation("obs-1", "pk")};
  EXPECT_EQ(apply_agent_observations(*store, reported), 1U);
  // The lookup uses the claim's own scope path, which shows that the observation was stored as a
  // claim and not only as a row.
  auto found = read_claims_for_paths(*store, "pk", "wk", {"Makefile"}, 10);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].id, "claim-obs-1");
  EXPECT_EQ(found[0].authority, source_type_rank(SourceType::kAgentObservation));
  EXPECT_EQ(found[0].claim_type, "constraint");
  {
    // The block limits how long the store's lock is held to this one count.
    auto connection = store->lock();
    auto rows = connection->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_observations");
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, 1);
  }

  // A store that lost its claims gets the project's journal records back.
  testing::ScopedTempDir fresh_dir;
  auto fresh = open_store(fresh_dir.path());
  ASSERT_NE(fresh, nullptr);
  // The journal is written to the folder that holds the fresh store. Replay is given only the
  // store, so the two have to lie together.
  ASSERT_EQ(append_observations(fresh_dir.path(), {observation("obs-2", "pk"), observation("obs-3", "other")}), 2U);
  // Both records are in the journal, but obs-3 belongs to another project, so only one is applied.
  EXPECT_EQ(reapply_journal_claims(*fresh, "pk", "wk"), 1U);
  found = read_claims_for_paths(*fresh, "pk", "wk", {"Makefile"}, 10);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].id, "claim-obs-2");
  // A project without records in the journal is not an error; nothing is applied.
  EXPECT_EQ(reapply_journal_claims(*fresh, "none", "wk"), 0U);
}

// A reported statement that a stronger source contradicted stays superseded
// when the journal is replayed; one nothing contradicts comes back.
TEST(ObservationClaimsTest, TheReplayedJournalIsReconciledWithTheStoredClaims) {
  testing::ScopedTempDir dir;
  auto store = open_store(dir.path());
  ASSERT_NE(store, nullptr);
  // Starting from an observation gives the stronger claim the same project, workspace and path as
  // obs-1, so the two meet when claims are reconciled.
  StoredClaim stronger = stored_claim_of(observation("obs-tool", "pk"));
  stronger.id = "claim-tool";
  stronger.claim_text = "make is not needed before committing";
  // The opposite statement is marked as negative knowledge and ranked as a static tool, which lets
  // it prevail over the agent's report on the same file.
  stronger.negative_knowledge = true;
  stronger.authority = source_type_rank(SourceType::kStaticTool);
  stronger.source_id = "static";
  ASSERT_TRUE(upsert_claims(*store, {stronger}).has_value());
  auto other_path = observation("obs-2", "pk");
  // Moving this record to README.md takes it out of reach of the stronger claim, so it serves as
  // the control.
  other_path.claim.scope.paths = {"README.md"};
  ASSERT_EQ(append_observations(dir.path(), {observation("obs-1", "pk"), other_path}), 2U);

  // The count covers both records applied from the journal, including the one that ends up
  // superseded and is missing from the lookup below.
  EXPECT_EQ(reapply_journal_claims(*store, "pk", "wk"), 2U);
  auto found = read_claims_for_paths(*store, "pk", "wk", {"Makefile"}, 10);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].id, "claim-tool");
  found = read_claims_for_paths(*store, "pk", "wk", {"README.md"}, 10);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].id, "claim-obs-2");
}

}  // namespace
}  // namespace qz::project_context
