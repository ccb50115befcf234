#include "project_context/store/match_queries.hpp"

#include <gtest/gtest.h>

namespace qz::project_context {
namespace {

// Words are runs of letters and numbers of any script and "_"; pieces under
// two bytes go; the first 16 pieces of all texts are kept, repeats included.
TEST(MatchQueriesTest, PiecesAreWordsOfTwoBytesOrMoreUpToSixteen) {
  std::vector<std::string> twenty;
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    twenty.push_back("w" + std::to_string(i));
    if (i < 16) expected += (i == 0 ? "\"w" : " OR \"w") + std::to_string(i) + "\"*";
  }
  struct Case {
    std::vector<std::string> terms;
    std::optional<std::string> path_query;
  };
  const Case cases[] = {
      {{"src/main.rs", "x"}, R"("src"* OR "main"* OR "rs"*)"},
      {{"x", "-", "", "a b"}, std::nullopt},
      {{"file_index.rs"}, R"("file_index"* OR "rs"*)"},
      {{"é-café/日本"}, R"("é"* OR "café"* OR "日本"*)"},
      {{"main main", "\"quoted\" OR x"}, R"("main"* OR "main"* OR "quoted"* OR "OR"*)"},
      {twenty, expected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terms.front());
    EXPECT_EQ(build_path_match_query(c.terms), c.path_query);
  }
  EXPECT_EQ(build_claim_match_query("fix auth_token in src/app.rs"),
            R"("fix" OR "auth_token" OR "in" OR "src" OR "app" OR "rs")");
  EXPECT_EQ(build_claim_match_query("a - b ."), std::nullopt);
}

}  // namespace
}  // namespace qz::project_context
