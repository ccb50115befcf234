/*
 * Checks how path claims are normalised, stored and looked up. The second test runs in order on
 * one vector: adds fill it, lookups read it, and takes remove entries from it.
 */
#include "team/state/team_path_claims.hpp"

#include <gtest/gtest.h>

namespace qz::team {
namespace {

// Flattens the lookup variant to text, so the table can state each expected outcome as one string.
std::string describe(const TeamPathClaimLookup& lookup) {
  if (const auto* own = std::get_if<OwnClaim>(&lookup)) return "own " + own->task_id;
  if (const auto* foreign = std::get_if<ForeignClaim>(&lookup)) {
    return "foreign " + foreign->session_id + " " + foreign->task_id;
  }
  return "unclaimed";
}

// The claim form: lexical, lower-cased, refusing what climbs out or is absolute.
TEST(TeamPathClaims, PathsNormaliseToTheirClaimForm) {
  // The empty path and "/" normalise to an empty string, which is not a refusal. "src/../config/x"
  // stays below the root, but "a/../../x" climbs above it and gives nullopt.
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {" ./Src\\Lib/ ", "src/lib"}, {"", ""}, {"/", ""}, {"././a/./b", "a/b"}, {"src/../config/x", "config/x"},
      {"../x", std::nullopt},      {"/etc/passwd", std::nullopt}, {"~/x", std::nullopt}, {"a/../../x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_claim_path(c.in), c.out);
  }
}

// Own claims win over earlier foreign ones; ".." and absolute paths do not
// count as inside a claim; taking claims keeps the rest in order.
TEST(TeamPathClaims, LookupsAndTakes) {
  std::vector<TeamClaim> claims;
  add_team_path_claims(claims, "ta", "A", {"src/**"});
  add_team_path_claims(claims, "tb", "B", {" ./Src\\Lib/ ", "", "/", "src/lib"});
  add_team_path_claims(claims, "tc", "C", {"src/main.rs", "../escape"});
  // One claim from ta, two from tb and one from tc. Empty and climbing paths are dropped, while
  // tb's two spellings of src/lib are both kept.
  ASSERT_EQ(claims.size(), 4U);
  EXPECT_EQ(claims[1].glob, "src/lib");

  // "SRC\\Main.rs" matches the claims of both A and C, and the earlier one, ta, is reported.
  const struct {
    std::string member;
    std::string path;
    std::string expected;
  } lookups[] = {
      {"B", "src/lib/x.rs", "own tb"},
      {"D", "src/lib/x.rs", "foreign A ta"},
      {"B", "SRC\\Main.rs", "foreign A ta"},
      {"D", "src/../secrets/x", "unclaimed"},
      {"D", "/src/lib/x.rs", "unclaimed"},
      {"D", "docs/x", "unclaimed"},
  };
  for (const auto& l : lookups) {
    SCOPED_TRACE(l.member + " " + l.path);
    EXPECT_EQ(describe(find_team_path_claim(claims, l.member, l.path)), l.expected);
  }

  EXPECT_TRUE(take_team_claims_for_member(claims, "nobody").empty());
  const auto taken = take_team_claims_for_task(claims, "tb");
  EXPECT_EQ(taken.size(), 2U);
  ASSERT_EQ(claims.size(), 2U);
  EXPECT_EQ(claims[0].task_id, "ta");
  EXPECT_EQ(claims[1].task_id, "tc");
}

}  // namespace
}  // namespace qz::team
