/*
 * Drives the bookkeeping kept for a Codex thread through its public calls: paths remembered from
 * fileChange notifications, child agent status and the running turn. Each state test is a sequence
 * in which earlier calls decide what later ones return, so reordering its lines changes what is
 * checked. Path parsing and model entry mapping are tested as free functions on JSON text, with
 * error messages compared word for word.
 */
#include "agents/codex/codex_thread_state.hpp"

#include "agents/codex/codex_session.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace qz::agents::codex {
namespace {

// Only for literals known to be valid JSON, as the result is unwrapped without looking for an
// error.
json::Value parsed(std::string_view text) { return json::parse(text).value(); }

TEST(CodexThreadStateTest, FileChangePaths) {
  struct Case {
    std::string_view item;
    std::string_view outcome;
  };
  // The first row yields b, c, a, b in input order, counting the move target; the expected "a,b,c"
  // shows the result is sorted and free of duplicates.
  const Case cases[] = {
      {R"({"changes":[{"path":"b","kind":{"type":"update","move_path":"c"}},{"path":"a","kind":{"type":"add"}},{"path":"b","kind":{"type":"delete"}}]})",
       "a,b,c"},
      {R"({"changes":[]})", "fileChange item has an empty changes array"},
      {R"({})", "fileChange item has no changes array"},
      {R"({"changes":[{"path":"a","kind":"add"}]})", "fileChange changes[0].kind is not an object"},
      {R"({"changes":[{"path":" ","kind":{"type":"add"}}]})", "fileChange changes[0].path is blank"},
      {R"({"changes":[{"path":"a","kind":{"type":"update","move_path":1}}]})",
       "fileChange changes[0].kind.move_path is not a string"},
      {R"({"changes":[{"path":"a","kind":{"type":"rename"}}]})", "fileChange changes[0] has unknown kind `rename`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    auto paths = parse_file_change_paths(parsed(c.item));
    std::string shown;
    // Paths and error text share one string, so a single column can state either outcome.
    if (paths) {
      for (const auto& path : *paths) shown += (shown.empty() ? "" : ",") + path;
    } else {
      shown = paths.error();
    }
    EXPECT_EQ(shown, c.outcome);
  }
}

// Correlation follows item/started, item/completed and turn/completed per thread.
TEST(CodexThreadStateTest, CorrelationFollowsNotifications) {
  CodexThreadState state;
  // Every item touches the same path "f", so only the thread and item ids can tell entries apart.
  const auto item = [](std::string_view thread, std::string_view id) {
    return json::Object{{"threadId", std::string(thread)},
                        {"item", json::Object{{"type", "fileChange"}, {"id", std::string(id)},
                                              {"changes", json::Array{json::Object{{"path", "f"}, {"kind", json::Object{{"type", "add"}}}}}}}}};
  };
  state.observe_codex_notification("item/started", item("A", "1"));
  state.observe_codex_notification("item/started", item("A", "2"));
  // Item id "1" now exists under both threads, so lookups have to use the pair.
  state.observe_codex_notification("item/started", item("B", "1"));
  state.observe_codex_notification("item/completed", item("A", "2"));
  EXPECT_EQ(state.take_file_change_paths("A", "2").error(), "no preceding fileChange item/started for thread `A` item `2`");
  // Names only thread A: its leftover item "1" is dropped while B's entry survives.
  state.observe_codex_notification("turn/completed", json::Object{{"threadId", "A"}});
  EXPECT_FALSE(state.take_file_change_paths("A", "1").has_value());
  EXPECT_EQ(state.take_file_change_paths("B", "1").value(), std::vector<std::string>{"f"});
  EXPECT_EQ(state.take_file_change_paths("", "1").error(), "file-change approval is missing threadId or itemId");
}

TEST(CodexThreadStateTest, ChildAgentsAndIdle) {
  CodexThreadState state;
  EXPECT_TRUE(state.is_thread_idle());
  state.update_codex_thread_state("k", "worker");
  EXPECT_FALSE(state.is_thread_idle());
  EXPECT_TRUE(state.set_child_agent_status_once("k", "interrupted"));
  // The first final status wins, even when the second one differs.
  EXPECT_FALSE(state.set_child_agent_status_once("k", "done"));
  EXPECT_TRUE(state.is_thread_idle());
  // A fresh update reopens the child, so a final status is accepted once more.
  state.update_codex_thread_state("k", "again");
  EXPECT_TRUE(state.set_child_agent_status_once("k", "done"));
  // The child is finished here, so the active turn alone keeps the thread busy.
  state.set_active_turn_id("t");
  EXPECT_FALSE(state.is_thread_idle());
}

// The "turn/start" reply may be taken in after the turn already completed:
// that turn stays ended, while a later turn's reply still marks it busy.
TEST(CodexThreadStateTest, LateStartReplyOfACompletedTurnLeavesTheThreadIdle) {
  CodexThreadState state;
  state.set_active_turn_id("turn-1");
  state.complete_turn("turn-1");
  state.adopt_started_turn("turn-1");
  EXPECT_TRUE(state.is_thread_idle());
  state.adopt_started_turn("turn-2");
  EXPECT_EQ(state.active_turn_id(), "turn-2");
  // Without an id, completion ends whichever turn is active, here "turn-2".
  state.complete_turn(std::nullopt);
  EXPECT_TRUE(state.is_thread_idle());
}

// Hidden entries are not listed; fallbacks per member.
TEST(CodexModelsTest, MapsEntries) {
  EXPECT_EQ(map_codex_model_entry(parsed(R"({"model":"m","hidden":true,"isDefault":true})")), std::nullopt);
  // An effort entry with no usable member is dropped, which leaves supportsEffort false.
  EXPECT_EQ(json::to_string(*map_codex_model_entry(parsed(R"({"id":"i","supportedReasoningEfforts":[{"x":1}]})"))),
            R"({"value":"i","displayName":"i","description":"","isDefault":false,"supportsEffort":false,"supportedEffortLevels":[],"defaultEffort":null,"serviceTiers":[],"defaultServiceTier":null})");
  // A model that is present but not a string gives an empty value; it does not fall back to the
  // id.
  EXPECT_EQ(*map_codex_model_entry(parsed(R"({"model":5,"id":"i"})"))->find("value")->as_string(), "");
}

}  // namespace
}  // namespace qz::agents::codex
