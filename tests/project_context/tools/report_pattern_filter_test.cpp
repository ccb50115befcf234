#include "project_context/tools/report_pattern_filter.hpp"

namespace qz::project_context {
namespace {

TEST(ReportPatternFilterTest, SubstringOfAnyTextOfAnyGroup) {
  const std::vector<std::vector<std::string>> groups = {{"src/lib.rs"}, {}, {"docs/guide.md", "README"}};
  EXPECT_TRUE(matches_any_pattern_group("guide", groups));
  EXPECT_TRUE(matches_any_pattern_group("", groups));
  EXPECT_FALSE(matches_any_pattern_group("Guide", groups));
  EXPECT_FALSE(matches_any_pattern_group("", {}));
  EXPECT_FALSE(matches_any_pattern_group("", {{}}));
}

}  // namespace
}  // namespace qz::project_context
