/*
 * Checks how the path is taken out of a leftover-marker line as "git diff --check" prints it, and
 * which lines give no path.
 */
#include "git/conflict_marker_line.hpp"

namespace qz::git {
namespace {

TEST(ConflictMarkerLineTest, Cases) {
  struct Case {
    std::string_view line;
    std::optional<std::string> path;
  };
  // The path ends at the last colon before the message, so "C:/odd:name.txt:7" keeps its inner
  // colons. An empty number passes, "1a" does not.
  const Case cases[] = {
      {"src/app.ts:12: leftover conflict marker", "src/app.ts"},
      {"\"dir/with space.txt\":3: leftover conflict marker", "dir/with space.txt"},
      {"src/app.ts:: leftover conflict marker", "src/app.ts"},
      {"src/app.ts:1a: leftover conflict marker", std::nullopt},
      {"\"\":4: leftover conflict marker", std::nullopt},
      {"C:/odd:name.txt:7: leftover conflict marker", "C:/odd:name.txt"},
      {"nocolon leftover conflict marker", std::nullopt},
      {"src/app.ts:12: trailing whitespace.", std::nullopt},
      {":5: leftover conflict marker", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_conflict_marker_line(c.line), c.path);
  }
}

}  // namespace
}  // namespace qz::git
