/*
 * Checks which word counts as the command once leading NAME=value words are passed over; nullopt
 * means nothing was left, and U+3000 separates words as a space does.
 */
#include "scaffold/command_words.hpp"

#include <gtest/gtest.h>

namespace qz::scaffold {
namespace {

TEST(CommandWordsTest, SkipsLeadingAssignments) {
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
      {"A=1 B=2 npm test", "npm"},
      {"  cargo build", "cargo"},
      {"A=1 B=2", std::nullopt},
      {"", std::nullopt},
      {"X=1\u3000pnpm i", "pnpm"},
  };
  for (const auto& [command, word] : cases) EXPECT_EQ(first_command_word(command), word) << command;
}

}  // namespace
}  // namespace qz::scaffold
