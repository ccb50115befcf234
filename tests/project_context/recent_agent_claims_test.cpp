// The memory of recent agent claims: what it keeps, its per-workspace and
// workspace bounds.

#include "project_context/recent_agent_claims.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qz::project_context {
namespace {

// The defaults describe a claim that the memory keeps, so a test names only what should make it
// differ.
Claim agent_claim(std::string id, ClaimStatus status = ClaimStatus::kProvisional,
                  SourceType authority = SourceType::kAgentObservation) {
  Claim claim;
  claim.id = std::move(id);
  claim.status = status;
  claim.authority = authority;
  return claim;
}

std::vector<std::string> ids(const std::vector<Claim>& claims) {
  std::vector<std::string> out;
  for (const auto& claim : claims) out.push_back(claim.id);
  return out;
}

TEST(RecentAgentClaimsTest, KeepsAgentObservationsOncePerWorkspace) {
  RecentAgentClaims memory;
  // Two of seven are kept, a and b. The repeated a, the conflicted c, the invalidated d, the
  // documentation claim e and the blank id are dropped.
  EXPECT_EQ(
      memory.remember("w", {agent_claim("a"), agent_claim("a"), agent_claim("b", ClaimStatus::kVerified),
                            agent_claim("c", ClaimStatus::kConflicted), agent_claim("d", ClaimStatus::kInvalidated),
                            agent_claim("e", ClaimStatus::kProvisional, SourceType::kDocumentation), agent_claim(" ")}),
      2U);
  // Counts newly kept claims only, so a known id gives 0, as does a blank workspace key below.
  EXPECT_EQ(memory.remember("w", {agent_claim("a")}), 0U);
  EXPECT_EQ(memory.remember(" ", {agent_claim("z")}), 0U);
  EXPECT_EQ(ids(memory.claims_of("w")), (std::vector<std::string>{"a", "b"}));

  // With a and b already there, 63 more make 65, one over the limit of 64, which leaves b and n0
  // to n62.
  for (int i = 0; i < 63; ++i) (void)memory.remember("w", {agent_claim("n" + std::to_string(i))});
  const auto kept = memory.claims_of("w");
  ASSERT_EQ(kept.size(), kRecentClaimsPerWorkspace);
  EXPECT_EQ(kept.front().id, "b");  // the 65th claim pushed out the oldest

  // The 65th workspace pushes out the key that sorts first, whatever its age.
  for (int i = 0; i < 63; ++i) (void)memory.remember("x" + std::to_string(100 + i), {agent_claim("c")});
  (void)memory.remember("a-new", {agent_claim("c")});
  // The new key sorts before "w" yet survives, so room is made before it is inserted. It becomes
  // the first key and goes when b-new arrives.
  EXPECT_EQ(memory.claims_of("a-new").size(), 1U);
  EXPECT_TRUE(memory.claims_of("w").empty());
  (void)memory.remember("b-new", {agent_claim("c")});
  EXPECT_TRUE(memory.claims_of("a-new").empty());
  EXPECT_EQ(memory.claims_of("x100").size(), 1U);
}

}  // namespace
}  // namespace qz::project_context
