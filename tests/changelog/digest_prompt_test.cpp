/*
 * Checks the text that asks for an updated session digest. build_digest_update_prompt takes the
 * goal, the previous summary, the new steps and the number of steps still waiting, and lays them
 * out in that order. One ChangelogEntry is filled, rendered, then changed and rendered again to
 * reach the optional parts.
 */
#include "changelog/digest_prompt.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qz::changelog {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(DigestUpdatePrompt, StepsGoalAndFurtherSteps) {
  ChangelogEntry step;
  // Turn indexes count from zero, so index 4 is printed as "Step 5".
  step.turn_index = 4;
  step.category = "feature";
  step.headline = "Add parser";
  step.description = "Parses.";
  // Nine bullets exceed the six that are shown, leaving "+3 more bullets".
  step.technical_details = "• 1\n• 2\n• 3\n• 4\n• 5\n• 6\n• 7\n• 8\n• 9";
  step.tools_summary = "  3 edits ";
  // Of the eleven files, f0 to f7 are listed and the other three are counted.
  for (int i = 0; i < 11; ++i) step.files_changed.push_back("f" + std::to_string(i));
  step.lines_added = 5;
  step.lines_removed = 2;
  step.tests_added = 2;
  step.branch = "main";
  const auto text = build_digest_update_prompt(std::string("  Ship it "), std::nullopt, {step}, 3);
  EXPECT_TRUE(
      text.starts_with("Session goal: Ship it\n\nPrevious summary: (none \u2014 this is the first update)\n"
                       "\nNew steps since the previous summary (oldest first):\nStep 5 [feature] Add parser\n"
                       "  Parses.\n    \u2022 1\n"))
      << text;
  EXPECT_THAT(text, HasSubstr("    \u2022 6\n    (+3 more bullets)\n  tools: 3 edits\n  files:\n    f0\n"));
  EXPECT_THAT(
      text, HasSubstr("    f7\n    \u2026 and 3 more files (11 total)\n  +5 \u22122, tests added: 2, branch: main\n"));
  EXPECT_TRUE(text.ends_with("\n(3 further steps have not been folded in yet and will follow in the next update.)\n"));

  step.tests_added = 0;
  step.branch = "";
  step.files_changed.clear();
  step.file_stats = {{"a.rs", "M", 1, 0}};
  // A blank goal drops the goal line altogether, and file statistics supply the file list with
  // status and counts.
  const auto again = build_digest_update_prompt(std::string("  "), std::string("## Objective\nX\n"), {step}, 0);
  EXPECT_TRUE(again.starts_with("\nPrevious summary:\n## Objective\nX\n")) << again;
  EXPECT_THAT(again, HasSubstr("  files:\n    M a.rs (+1 \u22120)\n  +5 \u22122\n"));
  EXPECT_THAT(again, Not(HasSubstr("further steps")));
  // The budgets fit 60,000 shared among the steps, with a floor of 600: 200 steps would otherwise
  // get 300 each.
  EXPECT_EQ(digest_step_budget(3), 20'000u);
  EXPECT_EQ(digest_step_budget(60), 1'000u);
  EXPECT_EQ(digest_step_budget(200), 600u);
}

}  // namespace
}  // namespace qz::changelog
