// Position keys: appended keys stay bounded, keys fall between their
// neighbours, and a board with no room left is told so.

#include <gtest/gtest.h>

#include <vector>

#include "remote/task_share/position_keys.hpp"

namespace qz::remote {
namespace position_keys_test {

std::string id_of(int n) {
  return "0000000" + std::to_string(n % 10) + "-aaaa-4bbb-8ccc-" + std::to_string(100000000000 + n);
}

TEST(PositionKeys, TwoHundredAppendsStayBoundedAndAscending) {
  std::vector<BoardTaskPosition> board;
  std::string previous;
  for (int n = 0; n < 200; ++n) {
    auto key = next_shared_task_position(board, id_of(n));
    ASSERT_TRUE(key.has_value()) << n;
    EXPECT_LE(key->size(), 33u) << n;
    EXPECT_GT(*key, previous) << n;
    previous = *key;
    board.push_back({*key, false});
  }
  EXPECT_EQ(board[0].position.substr(0, 1), "!");
  EXPECT_EQ(board[199].position, "00000000000000000198");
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
      {"00000000000000000004", "00000000000000000009", "00000000000000000005"},
      {"00000000000000000004", "00000000000000000005", "00000000000000000004~" + compact},
      {"!abc", std::nullopt, "00000000000000000000"},
      {"12", std::nullopt, "12000000000000000000"},
      {"12x", std::nullopt, "13000000000000000000"},
      {"99999999999999999999", std::nullopt, "99999999999999999999~" + compact},
      {std::string(100, 'z'), std::nullopt, std::nullopt},
      {"00000000000000000004", "00000000000000000004~", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(position_key_between(c.lower, c.upper, id), c.expected) << c.lower.value_or("-");
  }
  EXPECT_EQ(numbered_position(7), "00000000000000000007");
}

}  // namespace position_keys_test
}  // namespace qz::remote
