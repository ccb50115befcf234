/*
 * Covers three text steps for session goals: tidying a generated title, deciding whether the
 * prompts back it up, and numbering the prompts as a list. Each is called with literal input, so
 * no fixture is needed.
 */
#include "changelog/session_goal.hpp"

#include <gtest/gtest.h>

namespace qz::changelog {
namespace {

TEST(SessionGoal, TitleCleaning) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Dark mode settings page.", "Dark mode settings page"},
      {"\"Dark mode settings page\"\nBecause the prompt says so.", "Dark mode settings page"},
      {"  `'Fix   the\tparser?!'`  ", "Fix the parser"},
      {"'Fix it'?", "Fix it'"},
      {"\nTitle on the second line", ""},
      {"Title\r\nmore", "Title"},
  };
  for (const auto& [answer, title] : cases) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(clean_generated_goal_title(answer), title);
  }
  // The cut keeps 60 characters and adds the ellipsis after them, so 70 become 61.
  EXPECT_EQ(clean_generated_goal_title(std::string(70, 'a')), std::string(60, 'a') + "\u2026");
}

TEST(SessionGoal, GroundingAgainstThePrompts) {
  const std::vector<std::string> dark = {"Add dark mode to the settings page"};
  EXPECT_TRUE(goal_is_grounded("Dark mode settings page", dark));
  EXPECT_FALSE(goal_is_grounded("Dark mode in React", dark));
  EXPECT_FALSE(goal_is_grounded("the and of", dark));
  EXPECT_FALSE(goal_is_grounded("", dark));
  // Matching runs one way: "testing" in a prompt covers "Test", but "test" does not cover the
  // longer "Tests".
  EXPECT_FALSE(goal_is_grounded("Tests", {"add a test"}));
  EXPECT_TRUE(goal_is_grounded("Test", {"keep testing it"}));
  EXPECT_TRUE(goal_is_grounded("Sessiongoal titles", {"the session goal", "titles too"}));
  // A dash or typographic quotes around a prompt word leave the word as it is.
  EXPECT_TRUE(goal_is_grounded("Fix \u201cparser\u201d \u2014 errors", {"fix the parser errors"}));
}

TEST(SessionGoal, PromptList) {
  std::vector<std::string> prompts(15, "p");
  // A blank prompt prints nothing but keeps its number. The limit of 12 counts positions too, so
  // 13 blank prompts still report one omitted.
  prompts[1] = "  ";
  const auto text = build_goal_prompt_list(prompts);
  EXPECT_TRUE(text.starts_with("1. p\n3. p\n")) << text;
  EXPECT_TRUE(text.ends_with("12. p\n(+3 later prompts omitted)\n")) << text;
  std::vector<std::string> blank(13, " ");
  EXPECT_EQ(build_goal_prompt_list(blank), "(+1 later prompts omitted)\n");
  EXPECT_EQ(build_goal_prompt_list({" ", ""}), "");
}

}  // namespace
}  // namespace qz::changelog
