/*
 * Tests the guard that keeps declared deploy commands from running in an isolated worktree. One
 * function reads the guarded commands from a document's front matter, and a second looks for them
 * in a command line and returns the refusal text on a hit. A third extracts the command text from
 * a tool call's JSON.
 */
#include "agents/tool_guard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"

namespace qz::agents {
namespace {

TEST(WorktreeDeployGuardTest, FrontMatterRules) {
  // The byte order mark, CRLF line ends and the blank line are tolerated. "other: 1" closes the
  // list, so the dash line after it is dropped until the next "guard:" opens the list again.
  EXPECT_THAT(parse_worktree_deploy_guard("\xEF\xBB\xBF---\r\ntitle: x\nguard: inline\n  - \"npm run deploy\"\n\n"
                                          "  - 'fly deploy'\nother: 1\n- not an entry\nguard:\n- make release\n---\nbody"),
              ::testing::ElementsAre("npm run deploy", "fly deploy", "make release"));
  // A longer "guard:" line ends the list without opening it again; a later one does.
  EXPECT_THAT(parse_worktree_deploy_guard("---\nguard:\n- a\nguard: more\n- b\nother: 1\nguard:\n- c\n---\n"),
              ::testing::ElementsAre("a", "c"));
  // An entry is trimmed of every kind of blank before its quotes come off.
  EXPECT_THAT(parse_worktree_deploy_guard("---\nguard:\n-\xC2\xA0\"npm run deploy\"\xE3\x80\x80\n---\n"),
              ::testing::ElementsAre("npm run deploy"));
  EXPECT_TRUE(parse_worktree_deploy_guard("# Plain markdown\nguard:\n- x\n").empty());
  EXPECT_TRUE(parse_worktree_deploy_guard("---\nguard:\n- x\n").empty());  // no closing marker
}

TEST(WorktreeDeployGuardTest, MatchesAtWordBoundariesOnly) {
  const std::vector<std::string> guard = {"fly deploy", "deploy.sh"};
  struct Case {
    std::string command;
    bool refused;
  } cases[] = {
      {"fly   deploy\t--remote", true}, {"cd x && fly deploy;", true},  {"./deploy.sh", true},
      {"fly deploy-preview", false},    {"myfly deploy", false},        {"deploy.sh.bak", false},
      {"FLY DEPLOY", false},            {"fly\ndeploy", true},
  };
  // Blank runs and a newline count as the single space of an entry, and case matters. A slash
  // before or a semicolon after is a boundary, but a letter, dash or dot joined to the entry is
  // not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(match_worktree_deploy_guard(c.command, guard, "/repo").has_value(), c.refused);
  }
  // Both entries occur and deploy.sh stands first in the command, so the one reported follows the
  // order of the guard list.
  EXPECT_EQ(*match_worktree_deploy_guard("x deploy.sh && fly deploy", guard, "/repo"),
            "\"fly deploy\" is declared as a post-merge action for this project (.quillarbor/handover.md) and must not "
            "run from an isolated worktree \xE2\x80\x94 worktree state can lag deployed truth. Merge the branch first; the "
            "post-merge handover flow then runs it from the primary checkout (/repo). Do not rework the command to "
            "bypass this \xE2\x80\x94 report it to the user instead.");
  // Array items that are not strings are skipped and the rest joined by a space; with no string
  // left there is no text at all.
  EXPECT_EQ(extract_acp_command_text(json::parse(R"({"rawInput":{"command":["git",1,"push"]}})").value()), "git push");
  EXPECT_FALSE(extract_acp_command_text(json::parse(R"({"rawInput":{"command":[1]}})").value()).has_value());
}

}  // namespace
}  // namespace qz::agents
