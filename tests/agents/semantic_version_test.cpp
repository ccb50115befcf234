/*
 * Checks which version strings parse, that an accepted text comes back unchanged, and that parsed
 * versions sort by precedence.
 */
#include "agents/semantic_version.hpp"

namespace qz::agents {
namespace {

TEST(SemanticVersion, ParsingAndOrder) {
  EXPECT_EQ(parse_semantic_version("2.1.120-beta.1+build.5")->text(), "2.1.120-beta.1+build.5");
  for (const char* bad : {"2.1", "02.1.0", "2.1.0-", "2.1.0-01", "v2.1.0", "2.1.0 ", "a.b.c"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_semantic_version(bad).has_value());
  }
  // Ascending, each below the next.
  const char* ordered[] = {"1.9.9", "2.0.99", "2.1.120-alpha", "2.1.120-alpha.1", "2.1.120-alpha.beta",
                           "2.1.120-beta.2", "2.1.120-beta.11", "2.1.120", "2.1.130", "3.0.0"};
  // Numeric pre-release parts must compare as numbers: beta.2 sorts below beta.11, where plain
  // text order would reverse the two.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(ordered[i]);
    EXPECT_LT(*parse_semantic_version(ordered[i]), *parse_semantic_version(ordered[i + 1]));
  }
}

}  // namespace
}  // namespace qz::agents
