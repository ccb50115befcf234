/*
 * Checks the JSON text of the approval messages and of an agent id, including member order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/approval/tool_approval_events.hpp"
#include "agents/events/turn_attestation.hpp"
#include "core/json/parse.hpp"
#include "support/result_matchers.hpp"

namespace qz::agents {
namespace {

TEST(ToolApprovalEventsTest, CompactFormsInMemberOrder) {
  EXPECT_EQ(to_json_text(ToolApprovalRequest{"r1", "s1", "Bash", json::Value(json::Object())}),
            R"({"requestId":"r1","brindleSessionId":"s1","toolName":"Bash","toolInput":{}})");
  // An absent reason leaves its member out, while an empty one is still written.
  EXPECT_EQ(to_json_text(ToolApprovalDismiss{"r1", "s1", std::nullopt}), R"({"requestId":"r1","brindleSessionId":"s1"})");
  EXPECT_EQ(to_json_text(ToolApprovalDismiss{"r1", "s1", ""}),
            R"({"requestId":"r1","brindleSessionId":"s1","reason":""})");
  // The session lookup used for agent events also accepts brindleSessionId, so approval messages
  // can be matched to their session.
  EXPECT_EQ(find_event_session_id(to_json_value(ToolApprovalDismiss{"r1", "s1", std::nullopt})), "s1");
  EXPECT_EQ(json::to_string(agent_id_value(AgentId::kClaudeCode)), R"("claude_code")");
}

}  // namespace
}  // namespace qz::agents
