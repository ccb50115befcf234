#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/approval/tool_approval_events.hpp"
#include "agents/events/turn_attestation.hpp"
#include "agents/handover/merge_handover_fields.hpp"
#include "core/json/parse.hpp"
#include "support/result_matchers.hpp"

namespace qz::agents {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;

TEST(ToolApprovalEventsTest, CompactFormsInMemberOrder) {
  EXPECT_EQ(to_json_text(ToolApprovalRequest{"r1", "s1", "Bash", json::Value(json::Object())}),
            R"({"requestId":"r1","brindleSessionId":"s1","toolName":"Bash","toolInput":{}})");
  EXPECT_EQ(to_json_text(ToolApprovalDismiss{"r1", "s1", std::nullopt}), R"({"requestId":"r1","brindleSessionId":"s1"})");
  EXPECT_EQ(to_json_text(ToolApprovalDismiss{"r1", "s1", ""}),
            R"({"requestId":"r1","brindleSessionId":"s1","reason":""})");
  EXPECT_EQ(find_event_session_id(to_json_value(ToolApprovalDismiss{"r1", "s1", std::nullopt})), "s1");
  EXPECT_EQ(json::to_string(agent_id_value(AgentId::kClaudeCode)), R"("claude_code")");
}

TEST(MergeHandoverFieldsTest, StagesObjectIdsAndBoundedTexts) {
  EXPECT_THAT(parse_merge_handover_stage("completed"), qz::testing::HasValue(MergeHandoverStage::kCompleted));
  for (const char* refused : {"Completed", " completed", ""}) {
    EXPECT_THAT(parse_merge_handover_stage(refused),
                HasError(std::string("Database error: Invalid merge handover run: unsupported stage ") + refused));
  }
  const std::string id40(40, 'a');
  EXPECT_THAT(require_git_object_id("head", id40), IsOk());
  EXPECT_THAT(require_git_object_id("head", std::string(64, '0')), IsOk());
  for (const std::string& bad : {std::string(39, 'a'), std::string(41, 'a'), "A" + std::string(39, 'a')}) {
    EXPECT_THAT(require_git_object_id("head", bad),
                HasError("Database error: Invalid merge handover run: head; must be a full lowercase 40- or "
                         "64-character Git object id"));
  }
  EXPECT_THAT(require_bounded_text("run_id", " \t ", 10),
              HasError("Database error: Invalid merge handover run: run_id must not be empty"));
  EXPECT_THAT(require_bounded_text("run_id", "\xC3\xA9\xC3\xA9", 3),
              HasError("Database error: Invalid merge handover run: run_id exceeds the 3-byte limit"));
  EXPECT_THAT(require_bounded_text("run_id", " ab", 3), IsOk());
}

}  // namespace
}  // namespace qz::agents
