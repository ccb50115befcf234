/*
 * Checks how a new claim that contradicts a stored one is settled: it wins, both stay in open
 * conflict, or it is dropped. resolve_claim_conflicts decides on plain lists without a store,
 * while reconcile_claims takes the stored side from the database and returns winner and loser in
 * one list. The outcome depends on authority, update time and workspace together, so the cases
 * vary these against one fixed stored claim.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "project_context/claim_reconciliation.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Claims built here share project, type and path, so they speak about the same subject and can
// contradict each other. An empty workspace makes the claim project-wide.
StoredClaim subject_claim(std::string id, std::string text, bool negative, std::int64_t authority,
                          std::string updated_at, std::string workspace = "") {
  StoredClaim claim;
  claim.id = std::move(id);
  claim.project_key = "p";
  claim.workspace_key = std::move(workspace);
  claim.claim_type = "constraint";
  claim.claim_text = std::move(text);
  claim.negative_knowledge = negative;
  claim.paths = {"src/a.rs"};
  claim.authority = authority;
  claim.created_at = claim.updated_at = std::move(updated_at);
  return claim;
}

std::vector<std::string> ids_of(const std::vector<StoredClaim>& claims) {
  std::vector<std::string> ids;
  // Joining id and status lets one comparison check order and outcome together.
  for (const auto& claim : claims) ids.push_back(claim.id + ":" + claim.status);
  return ids;
}

TEST(ClaimReconciliationTest, ContradictionsAreDecidedByAuthorityTimeAndScope) {
  const auto stored_positive = subject_claim("s", "uses the cache", false, 1, "2026-01-02");
  struct Case {
    const char* name;
    StoredClaim stored;
    StoredClaim incoming;
    std::vector<std::string> accepted, conflicted, superseded;
  };
  // Authority 2 against 1 wins only when the claim is also newer; dated one day earlier, it leaves
  // both sides conflicted. The same older claim is dropped outright when the stored one belongs to
  // a workspace, so all three lists stay empty. Equal text after trimming and case folding is no
  // contradiction even with opposite polarity, and an equal id replaces the stored claim whatever
  // its date.
  const std::vector<Case> cases = {
      {"higher authority and newer supersedes", stored_positive,
       subject_claim("i", "does not use the cache", true, 2, "2026-01-03"), {"i:provisional"}, {}, {"s"}},
      {"higher authority but older: an open conflict", stored_positive,
       subject_claim("i", "does not use the cache", true, 2, "2026-01-01"), {}, {"i:conflicted", "s:conflicted"}, {}},
      {"a workspace claim beats a project-wide one", subject_claim("s", "uses the cache", false, 1, "2026-01-02", "w"),
       subject_claim("i", "does not use the cache", true, 2, "2026-01-01"), {}, {}, {}},
      {"same polarity never contradicts", stored_positive,
       subject_claim("i", "uses another cache", false, 1, "2026-01-03"), {"i:provisional"}, {}, {}},
      {"case and outer spaces make the same statement", stored_positive,
       subject_claim("i", "  USES the cache ", true, 1, "2026-01-03"), {"i:provisional"}, {}, {}},
      {"the same id replaces silently", stored_positive, subject_claim("s", "no cache", true, 1, "2026-01-01"),
       {"s:provisional"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto resolution = resolve_claim_conflicts({c.stored}, {c.incoming});
    EXPECT_EQ(ids_of(resolution.accepted), c.accepted);
    EXPECT_EQ(ids_of(resolution.conflicted), c.conflicted);
    EXPECT_EQ(resolution.superseded, c.superseded);
  }
  const auto open = resolve_claim_conflicts({stored_positive},
                                            {subject_claim("i", "does not use the cache", true, 2, "2026-01-01")});
  // A conflicted claim names its opponent, which later shows whether the conflict still stands.
  EXPECT_THAT(open.conflicted[0].invalidated_by, ElementsAre("s"));
}

TEST(ClaimReconciliationTest, AConflictWhosePartnerWentIsProvisionalAgain) {
  auto lonely = subject_claim("s", "uses the cache", false, 1, "2026-01-02");
  lonely.status = "conflicted";
  lonely.invalidated_by = {"gone"};
  // Although it has the highest authority and the opposite polarity, an invalidated claim takes no
  // part in the decision.
  auto invalidated = subject_claim("x", "does not use the cache", true, 6, "2026-02-01");
  invalidated.status = "invalidated";
  const auto resolution =
      resolve_claim_conflicts({lonely, invalidated}, {subject_claim("i", "uses the cache a lot", false, 1, "2026-01-03")});
  // The incoming claim comes first, then the stored one that was freed.
  EXPECT_EQ(ids_of(resolution.accepted), (std::vector<std::string>{"i:provisional", "s:provisional"}));
  EXPECT_THAT(resolution.accepted[1].invalidated_by, IsEmpty());
  // Without incoming claims nothing is re-examined, so the lonely claim is not freed either.
  EXPECT_THAT(resolve_claim_conflicts({lonely}, {}).accepted, IsEmpty());
}

TEST(ClaimReconciliationTest, ReconcilingReadsTheStoreAndWritesBackTheLoser) {
  testing::ScopedTempDir dir;
  auto store = *ContextStore::open((dir.path() / "project-context.sqlite3").string());
  ASSERT_TRUE(upsert_claims(*store, {subject_claim("s", "uses the cache", false, 1, "2026-01-02")}).has_value());
  EXPECT_THAT(reconcile_claims(*store, "p", "w", {}), IsEmpty());
  // The stored claim has an empty workspace, so reading for workspace w must include project-wide
  // claims or the contradiction would be missed.
  const auto out =
      reconcile_claims(*store, "p", "w", {subject_claim("i", "does not use the cache", true, 2, "2026-01-03")});
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"i:provisional", "s:invalidated"}));
}

}  // namespace
}  // namespace qz::project_context
