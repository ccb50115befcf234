#include "project_context/engine/session_touch_points.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "fakes/fake_prompt_context_engine.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/manager_prompt_engine.hpp"
#include "project_context/refresh_triggers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using qz::testing::FakePromptContextEngine;

TEST(ProjectContextNotice, RefreshesEveryRegisteredWorkspaceOfTheProject) {
  FakePromptContextEngine engine;
  engine.config.enabled = true;
  engine.scopes["/repo"] = {.project_key = "P", .workspace_key = "main"};
  engine.registry = {{"P", "main"}, {"Q", "other"}, {"P", "wt-1"}};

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
  engine.change_generations["w1"] = {7, 1};
  engine.change_generations["w2"] = {9, 2};
  EXPECT_EQ(workspace_change_generation(engine, "w1"), 7U);
  EXPECT_EQ(workspace_change_generation(engine, "w2"), 0U);
  EXPECT_EQ(workspace_change_generation(engine, "w3"), 0U);
  EXPECT_EQ(lookup_context_session_entry(engine, "w2"), std::make_pair(std::uint64_t{9}, std::uint8_t{2}));
}

// The engine over the manager answers from the live change state its scope
// tasks keep: a watched batch moves the generation on, a missed delivery
// makes it no longer hold, and a full reconcile makes it hold again.
TEST(ContextSessionEntry, TheManagersEngineFollowsTheLiveChangeState) {
  testing::ScopedTempDir stores;
  settings::ProjectContextConfig config;
  config.enabled = true;
  auto manager = std::make_shared<ContextManager>(
      ContextManagerOptions{.store_root = stores.path(), .config_override = config});
  ManagerPromptContextEngine engine(manager);
  EXPECT_EQ(lookup_context_session_entry(engine, "w"), std::nullopt) << "no task follows the workspace yet";

  manager->memory.ensure_live_state("w");
  EXPECT_EQ(lookup_context_session_entry(engine, "w"), std::make_pair(std::uint64_t{1}, std::uint8_t{1}));
  ASSERT_TRUE(enqueue_file_changes(*manager, "w", 2, {"src/a.rs", "src/b.rs"}));
  EXPECT_EQ(workspace_change_generation(engine, "w"), 2U);
  EXPECT_FALSE(enqueue_file_changes(*manager, "w", 1, {".git/index"}));
  EXPECT_EQ(workspace_change_generation(engine, "w"), 2U) << "an excluded batch is no change";

  manager->memory.mark_watch_incomplete("w");
  EXPECT_EQ(lookup_context_session_entry(engine, "w"), std::make_pair(std::uint64_t{2}, std::uint8_t{0}));
  EXPECT_EQ(workspace_change_generation(engine, "w"), 0U);
  manager->memory.mark_live_complete("w");
  EXPECT_EQ(workspace_change_generation(engine, "w"), 2U);
}

}  // namespace
}  // namespace qz::project_context
