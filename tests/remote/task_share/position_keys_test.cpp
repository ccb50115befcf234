// Position keys: a key extends its lower neighbour, falls between its
// neighbours, and a board with no room left is told so.

#include <gtest/gtest.h>

#include <vector>

#include "remote/task_share/position_keys.hpp"

namespace qz::remote {
namespace position_keys_test {

std::string id_of(int n) {
  return "0000000" + std::to_string(n % 10) + "-aaaa-4bbb-8ccc-" + std::to_string(100000000000 + n);
}

// Each task put after the last one extends the last key by "~" and its
// compact id (33 bytes), so the fourth task on a board finds no room: the
// caller renumbers the board.
TEST(PositionKeys, AppendsExtendTheLastKeyUntilNoneFits) {
  std::vector<BoardTaskPosition> board{{"zzz", true}};  // a deleted task never counts
  std::string expected;
  for (int n = 0; n < 3; ++n) {
    const std::string compact = id_of(n).substr(0, 8) + "aaaa4bbb8ccc" + id_of(n).substr(24);
    expected = n == 0 ? "!" + compact : expected + "~" + compact;
    auto key = next_shared_task_position(board, id_of(n));
    ASSERT_TRUE(key.has_value()) << n;
    EXPECT_EQ(*key, expected) << n;
    board.push_back({*key, false});
  }
  EXPECT_EQ(board.back().position.size(), 99u);
  EXPECT_EQ(next_shared_task_position(board, id_of(3)), std::nullopt);
}

TEST(PositionKeys, KeysFallBetweenNeighboursOrNotAtAll) {
  struct Case {
    std::optional<std::string> lower;
    std::optional<std::string> upper;
    std::optional<std::string> expected;
  };
  const std::string id = "1a2b3c4d-0000-4000-8000-000000000001";
  const std::string compact = "1a2b3c4d000040008000000000000001";
  const Case cases[] = {
      {std::nullopt, std::nullopt, "!" + compact},
      {std::nullopt, "00000000000000000000", "!" + compact},
      {std::nullopt, "!", std::nullopt},
      {"00000000000000000004", "00000000000000000009", "00000000000000000004~" + compact},
      {"!abc", std::nullopt, "!abc~" + compact},
      {std::string(95, 'z'), std::nullopt, std::string(95, 'z') + "~" + compact},
      {std::string(96, 'z'), std::nullopt, std::nullopt},
      {"00000000000000000004", "00000000000000000004~", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(position_key_between(c.lower, c.upper, id), c.expected) << c.lower.value_or("-");
  }
  EXPECT_EQ(numbered_position(7), "00000000000000000007");
}

}  // namespace position_keys_test
}  // namespace qz::remote
