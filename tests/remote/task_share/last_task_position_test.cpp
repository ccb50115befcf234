/*
 * Checks that the last position is the greatest by byte value among live tasks, and empty when
 * none is live.
 */
#include "remote/task_share/last_task_position.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qz::remote {
namespace {

TEST(LastLiveTaskPosition, GreatestByBytesAmongLiveTasks) {
  struct Case {
    std::vector<BoardTaskPosition> tasks;
    std::optional<std::string> last;
  };
  // Lowercase "a" (97) beats "Z" (90), and the deleted "z" is skipped, leaving "c".
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"a0", true}}, std::nullopt},
      {{{"a0", false}, {"a0V", false}}, "a0V"},
      {{{"a", false}, {"Zz", false}}, "a"},
      {{{"b", false}, {"z", true}, {"c", false}}, "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_live_task_position(c.tasks), c.last);
}

}  // namespace
}  // namespace qz::remote
