/*
 * Checks how a changed path turns into scheduled refreshes, and how remembered sessions and change
 * generations are read back. Each test fills a fake engine by hand, then looks at its recorded
 * calls or queries it. A path reaches a refresh in two steps: scopes gives its project key, then
 * the registry gives the workspaces under that key.
 */
#include "project_context/session_touch_points.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_prompt_context_engine.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using qz::testing::FakePromptContextEngine;

TEST(ProjectContextNotice, RefreshesEveryRegisteredWorkspaceOfTheProject) {
  FakePromptContextEngine engine;
  engine.config.enabled = true;
  engine.scopes["/repo"] = {.project_key = "P", .workspace_key = "main"};
  engine.registry = {{"P", "main"}, {"Q", "other"}, {"P", "wt-1"}};

  // The padded path must still find the "/repo" scope. Q's workspace would show up as an extra
  // call, which ElementsAre does not allow.
  notify_project_context_change(engine, RefreshTrigger::kDeferred, "  /repo ");
  EXPECT_THAT(engine.calls(), ElementsAre("refresh later main", "refresh later wt-1"));

  // Unregistered, unresolvable or blank: nothing is scheduled.
  FakePromptContextEngine other;
  other.config.enabled = true;
  other.scopes["/elsewhere"] = {.project_key = "R", .workspace_key = "r"};
  other.registry = engine.registry;
  notify_project_context_change(other, RefreshTrigger::kImmediate, "/elsewhere");
  notify_project_context_change(other, RefreshTrigger::kImmediate, "/missing");
  notify_project_context_change(other, RefreshTrigger::kImmediate, "   ");
  EXPECT_TRUE(other.calls().empty());
}

TEST(ProjectContextNotice, ADisabledOrShutDownEngineIsLeftAlone) {
  for (const bool shut_down : {false, true}) {
    FakePromptContextEngine engine;
    engine.config.enabled = shut_down;  // enabled but shut down, or disabled
    engine.shut_down = shut_down;
    engine.scopes["/repo"] = {.project_key = "P", .workspace_key = "main"};
    engine.registry = {{"P", "main"}};
    notify_project_context_change(engine, RefreshTrigger::kImmediate, "/repo");
    EXPECT_TRUE(engine.calls().empty());
  }
}

TEST(ContextSessionSet, KeepsAtMost64AndDropsTheSmallestFirst) {
  FakePromptContextEngine engine;
  remember_context_session(engine, "  ");
  // Ids 10 to 73 are exactly 64. All have two digits, so text order and number order agree and s10
  // is the smallest.
  for (int i = 10; i < 74; ++i) remember_context_session(engine, "s" + std::to_string(i));
  remember_context_session(engine, "s40");  // already held: nothing leaves
  EXPECT_TRUE(context_session_seen(engine, "s10"));
  remember_context_session(engine, "s99");
  EXPECT_FALSE(context_session_seen(engine, "s10"));
  EXPECT_TRUE(context_session_seen(engine, "s11"));
  EXPECT_TRUE(context_session_seen(engine, "s99"));
  EXPECT_FALSE(context_session_seen(engine, "  "));
}

TEST(ContextSessionEntry, TheGenerationHoldsOnlyWithTheLowBitSet) {
  FakePromptContextEngine engine;
  // The second number holds the flags: 1 has its low bit set, so 7 is returned; 2 (binary 10) has
  // not, so w2 reads as 0, like the absent w3, although the raw entry still holds 9.
  engine.change_generations.entries["w1"] = {7, 1};
  engine.change_generations.entries["w2"] = {9, 2};
  EXPECT_EQ(workspace_change_generation(engine, "w1"), 7U);
  EXPECT_EQ(workspace_change_generation(engine, "w2"), 0U);
  EXPECT_EQ(workspace_change_generation(engine, "w3"), 0U);
  EXPECT_EQ(lookup_context_session_entry(engine, "w2"), std::make_pair(std::uint64_t{9}, std::uint8_t{2}));
}

}  // namespace
}  // namespace qz::project_context
